#!/usr/bin/env node
// What the reply path costs in system calls and time, for this build and another one, in one run:
// quillbrook-mcp --direct on a sample home answers `--calls` database_status calls one after
// another, and one sql_query of the largest reply, to a client that reads at once. Counted under
// `strace -f -c` (the session's own calls: a session of "initialize" alone is subtracted) and timed
// without it; the builds take turns, `--rounds` times.
//
//   QUILLBROOK_KEYRING_PASSWORD=bench-password scripts/with-private-keyring KEYRING \
//     node bench/reply-syscalls.mjs --build DIR --before DIR --work DIR --home DIR [--calls N] [--rounds N]
//
// HOME is a sample home written with quillbrook-fixture --home HOME --password bench-password;
// WORK an empty folder with config/io.corvantis.quillbrook.json allowing SQL
// ({"all_accounts": true, "sql_queries": true}) and the folders tmp/ and run/ (mode 700).

import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { performance } from "node:perf_hooks";
import { parseArguments, environment, median } from "./mcp-bench-support.mjs";

const options = parseArguments(
  process.argv.slice(2),
  ["build", "before", "work", "home"],
  "reply-syscalls.mjs --build DIR --before DIR --work DIR --home DIR [--calls N] [--rounds N]",
);
const calls = Number(options.calls ?? 2000);
const rounds = Number(process.argv.includes("--rounds") ? options.rounds : 3);
const env = environment(options.work, options.home, path.join(options.work, "run"));
const largest =
  "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 500) " +
  "SELECT i, printf('%.*c', 60000, 'x') AS filler FROM r";

function programOf(build) {
  for (const candidate of ["bin/quillbrook-mcp", "src/mcp/quillbrook-mcp"]) {
    const file = path.join(build, candidate);
    if (fs.existsSync(file)) return file;
  }
  throw new Error(`no quillbrook-mcp in ${build}`);
}

// One session: "initialize", then `work(call)`; counted by strace into `countFile` when given.
async function session(program, countFile, work) {
  const command = countFile ? "strace" : program;
  const args = countFile ? ["-f", "-qq", "-c", "-o", countFile, program, "--direct"] : ["--direct"];
  const child = spawn(command, args, { env, stdio: ["pipe", "pipe", "inherit"] });
  let buffer = "";
  let waiting = null;
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    buffer += chunk;
    const end = buffer.indexOf("\n");
    if (end >= 0 && waiting) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      const resolve = waiting;
      waiting = null;
      resolve(line);
    }
  });
  let id = 0;
  const call = (method, params) =>
    new Promise((resolve) => {
      waiting = resolve;
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id: ++id, method, params }) + "\n");
    });
  await call("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "b", version: "1" } });
  const result = await work(call);
  child.stdin.end();
  await new Promise((resolve) => child.on("exit", resolve));
  return result;
}

function counts(file) {
  const table = {};
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    const fields = line.trim().split(/\s+/);
    if (fields.length >= 5 && /^\d/.test(fields[0]) && fields[fields.length - 1] !== "total")
      table[fields[fields.length - 1]] = Number(fields[3]);
  }
  return table;
}

function minus(a, b) {
  const out = {};
  for (const key of Object.keys(a)) if (a[key] - (b[key] ?? 0) > 0) out[key] = a[key] - (b[key] ?? 0);
  return out;
}

const statusCalls = (n) => async (call) => {
  for (let i = 0; i < n; i++) await call("tools/call", { name: "database_status", arguments: {} });
};
const largeCall = async (call) => (await call("tools/call", { name: "sql_query", arguments: { sql: largest } })).length;

async function measure(build) {
  const program = programOf(build);
  const file = (name) => path.join(options.work, "tmp", `${path.basename(build)}-${name}.txt`);
  await session(program, file("base"), async (call) => call("tools/call", { name: "database_status", arguments: {} }));
  await session(program, file("calls"), statusCalls(calls + 1));
  let bytes = 0;
  await session(program, file("large"), async (call) => {
    await call("tools/call", { name: "database_status", arguments: {} });
    bytes = await largeCall(call);
  });
  const base = counts(file("base"));
  const perCall = minus(counts(file("calls")), base);
  const large = minus(counts(file("large")), base);
  let start = 0;
  const timed = await session(program, null, async (call) => {
    await statusCalls(50)(call);
    start = performance.now();
    await statusCalls(calls)(call);
    return (performance.now() - start) / calls;
  });
  start = performance.now();
  const largeTime = await session(program, null, async (call) => {
    await call("tools/call", { name: "database_status", arguments: {} });
    const t = performance.now();
    await largeCall(call);
    return performance.now() - t;
  });
  const total = Object.values(perCall).reduce((a, b) => a + b, 0);
  return { perCall, total: total / calls, large, bytes, microseconds: timed * 1000, largeMilliseconds: largeTime };
}

const results = { build: [], before: [] };
for (let round = 0; round < rounds; round++) {
  results.before.push(await measure(options.before));
  results.build.push(await measure(options.build));
}
const show = (name, list) => {
  const last = list[list.length - 1];
  const perCall = Object.entries(last.perCall)
    .map(([key, value]) => `${key} ${(value / calls).toFixed(2)}`)
    .join(", ");
  const large = ["write", "poll", "ppoll", "sendto", "ioctl", "fcntl"]
    .filter((key) => last.large[key])
    .map((key) => `${key} ${last.large[key]}`)
    .join(", ");
  console.log(`${name}: database_status ${median(list.map((r) => r.microseconds)).toFixed(1)} µs a call ` +
    `[${list.map((r) => r.microseconds.toFixed(1)).join(", ")}], ${median(list.map((r) => r.total)).toFixed(2)} ` +
    `system calls a call (${perCall})`);
  console.log(`${name}: largest sql_query reply ${(last.bytes / 1e6).toFixed(1)} MB in ` +
    `${median(list.map((r) => r.largeMilliseconds)).toFixed(1)} ms; beyond a small call: ${large}`);
};
show("before", results.before);
show("this build", results.build);
const ratio = (key) =>
  median(results.build.map((r, i) => r[key] / results.before[i][key])).toFixed(2);
console.log(`this build / before: database_status time ${ratio("microseconds")}, system calls ${ratio("total")}`);
