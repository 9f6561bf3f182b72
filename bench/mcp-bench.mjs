#!/usr/bin/env node
// Speed of quillbrook-mcp as an MCP client sees it, each figure next to a floor measured in the
// same run:
//   (a) process start to the first tool result: quillbrook-mcp --direct (cold: snapshot and key
//       derivation included) and through a running agent, against a minimal TypeScript-SDK server
//       answering one constant tool (bench/sdk-peer-server.mjs) and against the database key's
//       derivation alone;
//   (b) calls per second on one session with a warm snapshot of the large database:
//       database_status, list_accounts, the first page of search_transactions, and "ping" (the
//       JSON-RPC layer alone), served directly and through the agent; one call at a time (as
//       agents call, wake-ups of both processes included) and with 16 calls in flight (the
//       server's own cost per call), next to the same on the SDK peer.
// Every figure is the median of several rounds; the order of the contenders alternates per round.
//
// Run it through bench/run-mcp-bench, which lays out the homes and the private keyring:
//   node mcp-bench.mjs --build DIR --work DIR --sample-home DIR --large-home DIR [--rounds N] [--json FILE]

import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { pbkdf2Sync } from "node:crypto";
import { writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { spawn } from "node:child_process";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "tests", "package.json"));
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

function parseArguments(argv) {
  const options = { rounds: 7, json: null };
  for (let index = 0; index < argv.length; index += 2) {
    const key = argv[index].replace(/^--/, "").replace(/-(.)/g, (_, letter) => letter.toUpperCase());
    options[key] = argv[index + 1];
  }
  options.rounds = Number(options.rounds);
  for (const required of ["build", "work", "sampleHome", "largeHome"]) {
    if (!options[required]) {
      console.error("usage: node mcp-bench.mjs --build DIR --work DIR --sample-home DIR --large-home DIR [--rounds N] [--json FILE]");
      process.exit(2);
    }
  }
  return options;
}

const options = parseArguments(process.argv.slice(2));
const mcpProgram = path.join(options.build, "bin", "quillbrook-mcp");
const appProgram = path.join(options.build, "bin", "quillbrook");
const peerCommand = [process.execPath, path.join(here, "sdk-peer-server.mjs")];

// ---- helpers ----

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

// The environment of one world: a home with MoneyMoney's folders, its own agent socket folder.
function environment(home, runFolder) {
  return {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runFolder,
    XDG_CONFIG_HOME: path.join(options.work, "config"),
    TMPDIR: path.join(options.work, "tmp"),
    LANG: "C.UTF-8",
  };
}

// One MCP session over the SDK's stdio transport, with requests matched to answers by id. No
// result validation on this side, so the figures are the server's and the pipe's.
class Session {
  constructor(command, args, env) {
    this.transport = new StdioClientTransport({ command, args, env, stderr: "pipe" });
    this.pending = new Map();
    this.nextId = 1;
    this.errors = [];
    this.transport.onmessage = (message) => {
      const resolve = this.pending.get(message.id);
      if (resolve) {
        this.pending.delete(message.id);
        resolve(message);
      }
    };
    this.transport.onerror = (error) => this.errors.push(error);
  }

  async start() {
    await this.transport.start();
    this.transport.stderr?.on("data", (chunk) => this.errors.push(String(chunk).trim()));
  }

  request(method, params) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, resolve);
      this.transport.send({ jsonrpc: "2.0", id, method, ...(params ? { params } : {}) }).catch(reject);
    });
  }

  async initialize() {
    const answer = await this.request("initialize", {
      protocolVersion: "2025-06-18",
      capabilities: {},
      clientInfo: { name: "quillbrook-bench", version: "1.0" },
    });
    if (!answer.result) throw new Error(`initialize failed: ${JSON.stringify(answer)}`);
    await this.transport.send({ jsonrpc: "2.0", method: "notifications/initialized" });
    return answer.result;
  }

  async call(name, args = {}) {
    const answer = await this.request("tools/call", { name, arguments: args });
    if (!answer.result || answer.result.isError) {
      throw new Error(`${name} failed: ${JSON.stringify(answer).slice(0, 400)} ${this.errors.join(" ")}`);
    }
    return answer.result;
  }

  async ping() {
    const answer = await this.request("ping");
    if (!answer.result) throw new Error(`ping failed: ${JSON.stringify(answer)}`);
  }

  async close() {
    await this.transport.close();
  }
}

// ---- agents ----

const agents = [];

function canConnect(socketPath) {
  return new Promise((resolve) => {
    const socket = net.connect(socketPath);
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

async function startAgent(env) {
  const agent = spawn(appProgram, ["--agent"], { env, stdio: ["ignore", "ignore", "pipe"] });
  let errorText = "";
  agent.stderr.on("data", (chunk) => (errorText += chunk));
  agents.push(agent);
  const socketPath = path.join(env.XDG_RUNTIME_DIR, "io.corvantis.quillbrook.agent");
  const deadline = Date.now() + 10000;
  while (!(await canConnect(socketPath))) {
    if (agent.exitCode !== null) throw new Error(`the agent ended at start: ${errorText}`);
    if (Date.now() > deadline) throw new Error("the agent did not listen in time");
    await sleep(20);
  }
  return agent;
}

function stopAgents() {
  for (const agent of agents) if (agent.exitCode === null) agent.kill("SIGTERM");
}
process.on("exit", stopAgents);

// ---- (a) process start to the first tool result ----

async function firstResult({ command, args, env, tool }) {
  const started = performance.now();
  const session = new Session(command, args, env);
  await session.start();
  await session.initialize();
  const initialized = performance.now();
  await session.call(tool);
  const answered = performance.now();
  await session.close();
  return { initialize: initialized - started, result: answered - started };
}

// ---- (b) calls per second on one warm session ----

// Per-call time in microseconds, one call at a time as an agent makes them: as many calls as fit
// into `budget` milliseconds, at least `least`. Includes the wake-ups of both processes per call.
async function sequential(operation, budget = 400, least = 3) {
  let calls = 0;
  const started = performance.now();
  while (calls < least || performance.now() - started < budget) {
    await operation();
    calls++;
  }
  return ((performance.now() - started) * 1000) / calls;
}

// Per-call time in microseconds with `window` requests in flight: the server's own cost per call,
// with the wake-ups spread over many calls. The server still answers one request at a time.
async function pipelined(operation, budget = 400, window = 16) {
  let calls = 0;
  const inFlight = new Set();
  const started = performance.now();
  while (performance.now() - started < budget) {
    while (inFlight.size < window) {
      const call = operation().then(() => inFlight.delete(call));
      inFlight.add(call);
      calls++;
    }
    await Promise.race(inFlight);
  }
  await Promise.all(inFlight);
  return ((performance.now() - started) * 1000) / calls;
}

const operations = {
  ping: (session) => session.ping(),
  database_status: (session) => session.call("database_status"),
  list_accounts: (session) => session.call("list_accounts"),
  "search_transactions (first page)": (session) => session.call("search_transactions"),
  "status (constant tool)": (session) => session.call("status"),
};
// Calls that take far longer than a pipe's round trip gain nothing from a window; they are timed
// one at a time only.
const slow = new Set(["search_transactions (first page)"]);

async function warm(session, names) {
  for (let index = 0; index < 3; index++) for (const name of names) await operations[name](session);
}

// ---- the run ----

async function main() {
  const sampleWorld = environment(options.sampleHome, path.join(options.work, "run-sample"));
  const largeWorld = environment(options.largeHome, path.join(options.work, "run-large"));
  const directWorld = environment(options.sampleHome, path.join(options.work, "run-none"));
  const largeDirectWorld = environment(options.largeHome, path.join(options.work, "run-none"));

  console.log(`quillbrook-mcp: ${mcpProgram}`);
  console.log(`peer:           ${peerCommand.join(" ")} (TypeScript MCP SDK, one constant tool)`);
  console.log(`rounds:         ${options.rounds}, medians reported\n`);

  await startAgent(sampleWorld);
  await startAgent(largeWorld);
  // The agents' first sessions open their snapshots; what follows measures them warm.
  for (const world of [sampleWorld, largeWorld]) {
    const session = new Session(mcpProgram, [], world);
    await session.start();
    await session.initialize();
    await session.call("database_status");
    await session.close();
  }

  // (a)
  const startContenders = [
    { label: "TypeScript SDK peer server (floor)", command: peerCommand[0], args: [peerCommand[1]], env: directWorld, tool: "status" },
    { label: "quillbrook-mcp --direct, sample database (cold)", command: mcpProgram, args: ["--direct"], env: directWorld, tool: "database_status" },
    { label: "quillbrook-mcp --direct, large database (cold)", command: mcpProgram, args: ["--direct"], env: largeDirectWorld, tool: "database_status" },
    { label: "quillbrook-mcp via the running agent (warm)", command: mcpProgram, args: [], env: sampleWorld, tool: "database_status" },
  ];
  const starts = new Map(startContenders.map((contender) => [contender.label, { initialize: [], result: [] }]));
  const startRounds = options.rounds * 2 + 1;
  for (let round = 0; round < startRounds; round++) {
    const order = round % 2 ? [...startContenders].reverse() : startContenders;
    for (const contender of order) {
      const timing = await firstResult(contender);
      starts.get(contender.label).initialize.push(timing.initialize);
      starts.get(contender.label).result.push(timing.result);
    }
  }
  // Opening MoneyMoney's database derives its key with SQLCipher 4's defaults (PBKDF2-HMAC-SHA512,
  // 256,000 iterations) at every cold start; OpenSSL does it here as it does in quillbrook-mcp.
  const keyDerivations = [];
  for (let round = 0; round < startRounds; round++) {
    const started = performance.now();
    pbkdf2Sync("bench-password", Buffer.alloc(16, 1), 256000, 32, "sha512");
    keyDerivations.push(performance.now() - started);
  }
  const keyDerivation = median(keyDerivations);
  const floorStart = median(starts.get(startContenders[0].label).result);
  console.log(`(a) process start to the first tool result, median of ${startRounds} starts`);
  console.log(`    ${"server".padEnd(50)} ${"initialize".padStart(11)} ${"first result".padStart(13)} ${"vs peer".padStart(9)} ${"vs key".padStart(8)}`);
  const startFigures = [];
  for (const contender of startContenders) {
    const figures = starts.get(contender.label);
    const row = {
      server: contender.label,
      initializeMs: median(figures.initialize),
      firstResultMs: median(figures.result),
      ratioToFloor: median(figures.result) / floorStart,
      ratioToKeyDerivation: median(figures.result) / keyDerivation,
    };
    startFigures.push(row);
    console.log(
      `    ${row.server.padEnd(50)} ${row.initializeMs.toFixed(1).padStart(8)} ms ${row.firstResultMs.toFixed(1).padStart(10)} ms ${row.ratioToFloor.toFixed(2).padStart(8)}x ${row.ratioToKeyDerivation.toFixed(2).padStart(7)}x`,
    );
  }
  console.log(`    floor "key": SQLCipher 4 key derivation alone (PBKDF2-HMAC-SHA512, 256,000 iterations): ${keyDerivation.toFixed(1)} ms`);

  // (b)
  const sessionContenders = [
    { label: "direct", command: mcpProgram, args: ["--direct"], env: largeDirectWorld, names: ["ping", "database_status", "list_accounts", "search_transactions (first page)"] },
    { label: "agent", command: mcpProgram, args: [], env: largeWorld, names: ["ping", "database_status", "list_accounts", "search_transactions (first page)"] },
    { label: "sdk peer", command: peerCommand[0], args: [peerCommand[1]], env: directWorld, names: ["ping", "status (constant tool)"] },
  ];
  const sessions = [];
  for (const contender of sessionContenders) {
    const session = new Session(contender.command, contender.args, contender.env);
    await session.start();
    await session.initialize();
    await warm(session, contender.names);
    const empty = () => Object.fromEntries(contender.names.map((name) => [name, []]));
    sessions.push({ ...contender, session, sequential: empty(), pipelined: empty() });
  }
  for (let round = 0; round < options.rounds; round++) {
    const order = round % 2 ? [...sessions].reverse() : sessions;
    for (const contender of order) {
      for (const name of contender.names) {
        const operation = () => operations[name](contender.session);
        contender.sequential[name].push(await sequential(operation));
        if (!slow.has(name)) contender.pipelined[name].push(await pipelined(operation));
      }
    }
  }
  for (const contender of sessions) await contender.session.close();

  const byLabel = Object.fromEntries(sessions.map((contender) => [contender.label, contender]));
  const micro = (label, mode, name) => median(byLabel[label][mode][name]);
  const cell = (microseconds) =>
    `${(1e6 / microseconds).toFixed(microseconds > 1e5 ? 1 : 0)}/s ${microseconds >= 1000 ? `${(microseconds / 1000).toFixed(microseconds >= 1e5 ? 0 : 2)}ms` : `${microseconds.toFixed(0)}µs`}`;
  const callFigures = {};
  for (const [mode, title] of [
    ["sequential", "one call at a time, as an agent calls"],
    ["pipelined", "16 calls in flight: the server's own cost per call"],
  ]) {
    console.log(`\n(b) ${title}; one session, warm snapshot of the large database, median of ${options.rounds} rounds of ≥0.4 s`);
    console.log(`    ${"call".padEnd(34)} ${"direct".padStart(16)} ${"through agent".padStart(16)} ${"agent/direct".padStart(13)} ${"vs ping".padStart(9)}`);
    callFigures[mode] = [];
    for (const name of sessionContenders[0].names) {
      if (mode === "pipelined" && slow.has(name)) continue;
      const direct = micro("direct", mode, name);
      const agent = micro("agent", mode, name);
      const row = {
        call: name,
        directMicroseconds: direct,
        agentMicroseconds: agent,
        agentToDirect: agent / direct,
        directToPing: direct / micro("direct", mode, "ping"),
      };
      callFigures[mode].push(row);
      console.log(
        `    ${name.padEnd(34)} ${cell(direct).padStart(16)} ${cell(agent).padStart(16)} ${row.agentToDirect.toFixed(2).padStart(12)}x ${row.directToPing.toFixed(1).padStart(8)}x`,
      );
    }
    const peerPing = micro("sdk peer", mode, "ping");
    const peerTool = micro("sdk peer", mode, "status (constant tool)");
    console.log(
      `    TypeScript SDK peer: ping ${cell(peerPing)}, constant tool ${cell(peerTool)}; quillbrook ping / peer ping ${(micro("direct", mode, "ping") / peerPing).toFixed(2)}x, database_status / peer tool ${(micro("direct", mode, "database_status") / peerTool).toFixed(2)}x`,
    );
    callFigures[mode].push({ call: "sdk peer ping", directMicroseconds: peerPing }, { call: "sdk peer constant tool", directMicroseconds: peerTool });
  }

  if (options.json) {
    writeFileSync(options.json, `${JSON.stringify({ rounds: options.rounds, keyDerivationMs: keyDerivation, start: startFigures, calls: callFigures }, null, 2)}\n`);
  }
}

try {
  await main();
  stopAgents();
  process.exit(0);
} catch (error) {
  console.error(`mcp-bench: ${error.stack ?? error}`);
  stopAgents();
  process.exit(1);
}
