// What the MCP benchmarks share: medians, one MCP session over the SDK's stdio transport, the
// environment of a sample home, and background agents started and stopped for a run.

import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import net from "node:net";
import path from "node:path";
import { spawn } from "node:child_process";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "tests", "package.json"));
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

// "--some-name value" pairs as { someName: value }, with `rounds` a number (7 unless given) and
// `json` null unless given; exits with `usage` when one of `required` is missing.
export function parseArguments(argv, required, usage) {
  const options = { rounds: 7, json: null };
  for (let index = 0; index < argv.length; index += 2) {
    const key = argv[index].replace(/^--/, "").replace(/-(.)/g, (_, letter) => letter.toUpperCase());
    options[key] = argv[index + 1];
  }
  options.rounds = Number(options.rounds);
  if (required.some((name) => !options[name])) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  return options;
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
export const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

// The environment of one world: a home with MoneyMoney's folders, its own agent socket folder,
// the configuration and temporary folders under `work`.
export function environment(work, home, runFolder) {
  return {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runFolder,
    XDG_CONFIG_HOME: path.join(work, "config"),
    TMPDIR: path.join(work, "tmp"),
    LANG: "C.UTF-8",
  };
}

// One MCP session over the SDK's stdio transport, with requests matched to answers by id. No
// result validation on this side, so the figures are the server's and the pipe's.
export class Session {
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

export function canConnect(socketPath) {
  return new Promise((resolve) => {
    const socket = net.connect(socketPath);
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

// Starts `program --agent` in `env` and waits until it listens.
export async function startAgent(program, env) {
  const agent = spawn(program, ["--agent"], { env, stdio: ["ignore", "ignore", "pipe"] });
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

export function stopAgents() {
  for (const agent of agents) if (agent.exitCode === null) agent.kill("SIGTERM");
}
process.on("exit", stopAgents);
