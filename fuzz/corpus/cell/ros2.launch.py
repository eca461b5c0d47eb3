# a ROS 2 launch.py: named or positional arguments
from launch import LaunchDescription
from launch_ros.actions import Node

def generate_launch_description():
    return LaunchDescription([Node(
        package='tf2_ros', executable='static_transform_publisher',
        arguments=['--x', '0.04', '--y', '-0.03', '--z', '2',
                   '--qx', '0.9845', '--qy', '0.1738', '--qz', '0.0223', '--qw', '0.0113',
                   '--frame-id', 'base_link', '--child-frame-id', 'camera_color_optical_frame'])])
