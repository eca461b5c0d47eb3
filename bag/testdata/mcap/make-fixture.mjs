// Writes ros2-zstd.mcap and ros2-lz4.mcap with @mcap/core's McapWriter, the
// TypeScript writer of foxglove/mcap, laid out as rosbag2 records: profile
// "ros2", ros2msg schemas, cdr channels with rosbag2's channel metadata.
// mcap_test.cpp recomputes every message from the same formula.
//
//   npm install @mcap/core@2.2.2 @foxglove/wasm-zstd@1.0.1 lz4js@0.2.0
//   node make-fixture.mjs OUTPUT_DIR
import { McapWriter, TempBuffer } from "@mcap/core";
import * as zstd from "@foxglove/wasm-zstd";
import lz4 from "lz4js";
import fs from "node:fs";

const topics = [
  { topic: "/camera/image_raw", type: "sensor_msgs/msg/Image" },
  { topic: "/tf", type: "tf2_msgs/msg/TFMessage" },
];
const qos =
  "- history: 3\n  depth: 0\n  reliability: 1\n  durability: 2\n" +
  "  deadline:\n    sec: 9223372036\n    nsec: 854775807\n";

// Message k of the file: topic, log time (ns) and bytes.
export function message(k) {
  const topic = k % 3 === 2 ? 1 : 0;
  const size = topic === 0 ? 200 + 3 * k : 40;
  const data = new Uint8Array(size);
  data.set([0, 1, 0, 0]);  // CDR little-endian encapsulation
  for (let j = 4; j < size; ++j) data[j] = (topic * 31 + k * 7 + j) & 0xff;
  return { topic, logTime: 1700000000000000000n + BigInt(k) * 33000000n, data };
}

async function write(path, compressChunk) {
  const buffer = new TempBuffer();
  const writer = new McapWriter({ writable: buffer, chunkSize: 1024, compressChunk });
  await writer.start({ profile: "ros2", library: "mcap-ts make-fixture" });
  const channels = [];
  for (const { topic, type } of topics) {
    const schemaId = await writer.registerSchema({
      name: type, encoding: "ros2msg",
      data: new TextEncoder().encode(`# ${type}\n`),
    });
    channels.push(await writer.registerChannel({
      topic, schemaId, messageEncoding: "cdr",
      metadata: new Map([["offered_qos_profiles", qos]]),
    }));
  }
  const sequence = [0, 0];
  for (let k = 0; k < 30; ++k) {
    const { topic, logTime, data } = message(k);
    await writer.addMessage({
      channelId: channels[topic], sequence: sequence[topic]++, logTime,
      publishTime: logTime, data,
    });
  }
  await writer.end();
  fs.writeFileSync(path, buffer.get());
}

const out = process.argv[2] ?? ".";
await zstd.isLoaded;
await write(`${out}/ros2-zstd.mcap`, (data) => ({
  compression: "zstd", compressedData: zstd.compress(data, 3),
}));
await write(`${out}/ros2-lz4.mcap`, (data) => ({
  compression: "lz4", compressedData: new Uint8Array(lz4.compress(data)),
}));
