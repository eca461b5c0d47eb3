Node(package='tf2_ros', executable='static_transform_publisher', arguments=['--x', '0.1', '--qw', '1', '--frame-id', 'base', '--child-frame-id', 'cam'])
