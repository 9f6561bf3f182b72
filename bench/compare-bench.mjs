#!/usr/bin/env node
// Two builds of Quillbrook side by side on one sample home, in rounds in which the builds take
// turns, so the machine's load falls on both alike; each figure is the median of the after/before
// ratios of the rounds' pairs, with their least and greatest, next to the load average of the run:
//   (a) process start to the first tool result of quillbrook-mcp --direct (cold: snapshot copy and
//       key derivation included), next to a minimal TypeScript-SDK server and the key derivation
//       alone;
//   (b) each main tool on a warm snapshot, one call at a time;
//   (c) each main tool as the first call after MoneyMoney wrote (a new snapshot): database_status
//       then costs the re-snapshot alone;
//   (d) the background agent's peak memory (VmHWM) over one session and over ten at once, each
//       running the memory tools once, next to its targets: one session at most the page cache's
//       budget + 100 MiB, ten at most one + 30 MiB.
// Ratios are the "after" build's time over the "before" build's. A sql_query that its time budget
// or memory cap ends counts as "n/a". Each pair's two results are compared: the count of identical pairs shows
// that both builds answered the same.
//
// Run it through bench/run-mcp-bench --compare BEFORE_BUILD, which lays out the homes and the
// private keyring:
//   node compare-bench.mjs --build DIR --before DIR --work DIR --large-home DIR [--rounds N] [--json FILE]
//                          [--sections abcd] [--only REGEX]
// --sections runs only the sections named by their letters (all four by default), --only only the
// tools whose label matches REGEX in (b) and (c): for a quick look at one change, never for the
// figures of record.

import { fileURLToPath } from "node:url";
import { pbkdf2Sync } from "node:crypto";
import { loadavg } from "node:os";
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Session, parseArguments, environment, median, startAgent, stopAgents } from "./mcp-bench-support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// A program of a build folder: in bin/, or where builds before that folder kept it.
function program(folder, name, older) {
  const inBin = path.join(folder, "bin", name);
  return existsSync(inBin) ? inBin : path.join(folder, older, name);
}

const options = parseArguments(
  process.argv.slice(2),
  ["build", "before", "work", "largeHome"],
  "node compare-bench.mjs --build DIR --before DIR --work DIR --large-home DIR [--rounds N] [--json FILE] [--sections abcd] [--only REGEX]",
);
const sections = options.sections ?? "abcd";
const builds = [
  { label: "before", folder: options.before },
  { label: "after", folder: options.build },
].map((build) => ({
  ...build,
  mcp: program(build.folder, "quillbrook-mcp", "src/mcp"),
  app: program(build.folder, "quillbrook", "app"),
}));
const peerCommand = [process.execPath, path.join(here, "sdk-peer-server.mjs")];
const live = path.join(
  options.largeHome,
  "Library/Containers/com.moneymoney-app.retail/Data/Library/Application Support/MoneyMoney/Database/MoneyMoney.sqlite",
);
const liveSize = statSync(live).size;
const directWorld = environment(options.work, options.largeHome, path.join(options.work, "run-none"));

const tools = [
  ["database_status", "database_status", {}],
  ["search_transactions, newest 50", "search_transactions", {}],
  ["search_transactions, an account's year", "search_transactions", { accounts: ["Girokonto"], from: "2025-07-01", to: "2026-06-30" }],
  ["search_transactions, text", "search_transactions", { text: "Müller" }],
  ["summarize_transactions, by category", "summarize_transactions", {}],
  ["summarize_transactions, by month", "summarize_transactions", { group_by: ["month"] }],
  ["balance_history, monthly", "balance_history", {}],
  ["sql_query, totals", "sql_query", { sql: "SELECT count(*), sum(amount), min(timestamp), max(timestamp) FROM transactions" }],
  ["sql_query, sum by year (strftime)", "sql_query", { sql: "SELECT strftime('%Y', timestamp, 'unixepoch') AS year, count(*), sum(amount) FROM transactions GROUP BY year" }],
  ["list_accounts", "list_accounts", {}],
  ["list_categories", "list_categories", {}],
  ["get_transactions, five", "get_transactions", { ids: [1, 2, 3, 4, 5] }],
  ["list_securities", "list_securities", {}],
  ["list_statements", "list_statements", {}],
  ["list_payments", "list_payments", {}],
];
const timedTools = options.only ? tools.filter(([label]) => new RegExp(options.only).test(label)) : tools;
const memoryTools = tools.filter(([label]) =>
  ["search_transactions, newest 50", "summarize_transactions, by category", "balance_history, monthly", "sql_query, totals", "list_accounts"].includes(label),
);

const timed = async (operation) => {
  const started = performance.now();
  const answered = await operation();
  return answered === false ? NaN : performance.now() - started;
};
// A call's result, or false when sql_query's time budget ended it (a statement too long for the
// database).
const callWithin = (session, name, args) =>
  session.call(name, args).then(
    (result) => result,
    (error) => {
      // sql_query's memory cap may stop a statement on a fresh snapshot while the page cache fills.
      if (/SQLite error (9: interrupted|7: out of memory)/.test(String(error))) return false;
      throw error;
    },
  );
// A call's time and its result as text (null when the budget ended it).
const timedCall = async (session, name, args) => {
  const started = performance.now();
  const answered = await callWithin(session, name, args);
  const elapsed = performance.now() - started;
  return answered === false ? { ms: NaN, text: null } : { ms: elapsed, text: JSON.stringify(answered) };
};
// The after/before ratios of the pairs: median, least and greatest.
const ratiosOf = (before, after) => {
  const ratios = before.map((b, index) => after[index] / b).filter(Number.isFinite);
  return ratios.length
    ? { median: median(ratios), min: Math.min(...ratios), max: Math.max(...ratios), pairs: ratios.length }
    : { median: NaN, min: NaN, max: NaN, pairs: 0 };
};
const spread = (r) => (Number.isFinite(r.median) ? `${r.median.toFixed(2)} [${r.min.toFixed(2)}-${r.max.toFixed(2)}]` : "n/a");
// The 1-minute load average, sampled at every section.
const loads = [];
const sampleLoad = () => loads.push(loadavg()[0]);
const medianOf = (values) => {
  const finished = values.filter(Number.isFinite);
  return finished.length ? median(finished) : NaN;
};
const ms = (value) =>
  !Number.isFinite(value) ? "n/a" : value >= 100 ? value.toFixed(0) : value >= 10 ? value.toFixed(1) : value.toFixed(2);
const orderOf = (round, list) => (round % 2 ? [...list].reverse() : list);

// MoneyMoney wrote: a new modification time, as a save would give. The time is the same for both
// builds' calls of one pair (their results report it) and new for every call of one build.
const writtenAt = Date.now() / 1000 - 86400;
function touchLive(round, call) {
  const time = writtenAt + round * 1000 + call;
  utimesSync(live, time, time);
}

async function openSession(command, args, env) {
  const session = new Session(command, args, env);
  await session.start();
  await session.initialize();
  return session;
}

// ---- (a) cold start ----

async function coldStarts() {
  const contenders = [
    { label: "SDK peer server (floor)", command: peerCommand[0], args: [peerCommand[1]], tool: "status" },
    ...builds.map((build) => ({ label: `quillbrook-mcp --direct, ${build.label}`, command: build.mcp, args: ["--direct"], tool: "database_status" })),
  ];
  const times = new Map(contenders.map((contender) => [contender.label, []]));
  const rounds = options.rounds * 2 + 1;
  for (let round = 0; round < rounds; round++) {
    for (const contender of orderOf(round, contenders)) {
      times.get(contender.label).push(
        await timed(async () => {
          const session = await openSession(contender.command, contender.args, directWorld);
          await session.call(contender.tool);
          await session.close();
        }),
      );
    }
  }
  const derivations = [];
  for (let round = 0; round < rounds; round++)
    derivations.push(await timed(async () => pbkdf2Sync("bench-password", Buffer.alloc(16, 1), 256000, 32, "sha512")));
  const key = median(derivations);
  const peer = median(times.get(contenders[0].label));
  const beforeTimes = times.get(contenders[1].label);
  console.log(`(a) process start to the first tool result, large database, ${rounds} interleaved starts each`);
  const rows = contenders.map((contender) => {
    const value = median(times.get(contender.label));
    const ratio = ratiosOf(beforeTimes, times.get(contender.label));
    const row = { server: contender.label, firstResultMs: value, vsPeer: value / peer, vsKeyDerivation: value / key, afterToBefore: ratio };
    console.log(
      `    ${contender.label.padEnd(40)} ${ms(value).padStart(7)} ms  ${row.vsPeer.toFixed(2)}x peer  ${row.vsKeyDerivation.toFixed(2)}x key  ${contender.label.endsWith("after") ? `after/before ${spread(ratio)}` : ""}`,
    );
    return row;
  });
  console.log(`    floor "key": PBKDF2-HMAC-SHA512, 256,000 iterations, alone: ${ms(key)} ms\n`);
  sampleLoad();
  return { keyDerivationMs: key, rows };
}

// ---- (b), (c) tools, warm and after a write ----

async function toolCalls() {
  const sessions = [];
  for (const build of builds) {
    const session = await openSession(build.mcp, ["--direct"], directWorld);
    for (let index = 0; index < 2; index++) for (const [, name, args] of timedTools) await callWithin(session, name, args);
    sessions.push({ build, session, warm: new Map(), fresh: new Map() });
  }
  const record = async (entry, kind, label, name, args) => {
    if (!entry[kind].has(label)) entry[kind].set(label, []);
    entry[kind].get(label).push(await timedCall(entry.session, name, args));
  };
  const warmRounds = sections.includes("b") ? options.rounds : 0;
  for (let round = 0; round < warmRounds; round++) {
    for (const entry of orderOf(round, sessions)) {
      for (const [label, name, args] of timedTools) await record(entry, "warm", label, name, args);
    }
  }
  sampleLoad();
  const freshRounds = sections.includes("c") ? Math.max(3, Math.ceil(options.rounds / 2)) : 0;
  for (let round = 0; round < freshRounds; round++) {
    for (const entry of orderOf(round, sessions)) {
      for (const [call, [label, name, args]] of timedTools.entries()) {
        touchLive(round, call);
        await record(entry, "fresh", label, name, args);
      }
    }
  }
  sampleLoad();
  for (const entry of sessions) await entry.session.close();

  const [before, after] = sessions;
  const figures = [];
  for (const [kind, title, rounds] of [
    ["warm", "warm snapshot", warmRounds],
    ["fresh", "first call after MoneyMoney wrote (a new snapshot)", freshRounds],
  ]) {
    if (rounds === 0) continue;
    console.log(`(${kind === "warm" ? "b" : "c"}) ${title}, large database, one call at a time, ${rounds} interleaved pairs`);
    console.log(`    ${"tool".padEnd(40)} ${"before".padStart(10)} ${"after".padStart(10)}  after/before [min-max]  same results`);
    for (const [label] of timedTools) {
      const b = before[kind].get(label);
      const a = after[kind].get(label);
      const ratio = ratiosOf(b.map((call) => call.ms), a.map((call) => call.ms));
      const same = b.filter((call, index) => call.text !== null && call.text === a[index].text).length;
      const beforeMs = medianOf(b.map((call) => call.ms));
      const afterMs = medianOf(a.map((call) => call.ms));
      figures.push({ kind, tool: label, beforeMs, afterMs, ratio, sameResults: same, pairs: b.length });
      console.log(
        `    ${label.padEnd(40)} ${ms(beforeMs).padStart(7)} ms ${ms(afterMs).padStart(7)} ms  ${spread(ratio).padStart(20)}  ${same}/${b.length}`,
      );
    }
    console.log("");
  }
  return figures;
}

// ---- (d) the agent's peak memory ----

function peakKilobytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
}

async function agentPeak(build, sessions) {
  const runFolder = path.join(options.work, `run-memory-${build.label}-${sessions}`);
  mkdirSync(runFolder, { recursive: true });
  chmodSync(runFolder, 0o700);
  const world = environment(options.work, options.largeHome, runFolder);
  const agent = await startAgent(build.app, world);
  await Promise.all(
    Array.from({ length: sessions }, async () => {
      const session = await openSession(build.mcp, [], world);
      for (const [, name, args] of memoryTools) await callWithin(session, name, args);
      await session.close();
    }),
  );
  const peak = peakKilobytes(agent.pid);
  agent.kill("SIGTERM");
  await new Promise((resolve) => (agent.exitCode !== null ? resolve() : agent.once("exit", resolve)));
  return peak / 1024;
}

async function memory() {
  const pageCache = Math.min((liveSize / 8) * 9, 256 * 1024 * 1024) / (1024 * 1024);
  const pairs = Math.max(1, Math.ceil(options.rounds / 3));
  console.log(`(d) the agent's peak memory (VmHWM, MiB), large database (${(liveSize / 1e6).toFixed(0)} MB), sessions each calling ${memoryTools.length} tools once, ${pairs} interleaved pair(s)`);
  const figures = [];
  const range = (values) => `[${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)}]`;
  for (const sessions of [1, 10]) {
    const peaks = { before: [], after: [] };
    for (let round = 0; round < pairs; round++)
      for (const build of orderOf(round, builds)) peaks[build.label].push(await agentPeak(build, sessions));
    // One session: the page cache and what one operation holds beside it; ten sessions run one
    // operation at a time, so they should hold little more than one.
    const target = sessions === 1 ? pageCache + 100 : figures[0].afterMiB + 30;
    const row = {
      sessions,
      beforeMiB: median(peaks.before),
      afterMiB: median(peaks.after),
      before: peaks.before,
      after: peaks.after,
      ratio: ratiosOf(peaks.before, peaks.after),
      pageCacheMiB: pageCache,
      targetMiB: target,
    };
    figures.push(row);
    console.log(
      `    ${String(sessions).padStart(2)} session(s): before ${row.beforeMiB.toFixed(0)} ${range(peaks.before)}, after ${row.afterMiB.toFixed(0)} ${range(peaks.after)} (${spread(row.ratio)}); target ${sessions === 1 ? `page cache ${pageCache.toFixed(0)} + 100` : "1 session + 30"} = ${target.toFixed(0)}: ${row.afterMiB <= target ? "met" : "not met"}`,
    );
  }
  sampleLoad();
  console.log("");
  return figures;
}

async function main() {
  console.log(`before: ${builds[0].folder}\nafter:  ${builds[1].folder}\nlarge database: ${live} (${(liveSize / 1e6).toFixed(0)} MB)\n`);
  sampleLoad();
  const result = { rounds: options.rounds, databaseBytes: liveSize };
  if (sections.includes("a")) result.coldStart = await coldStarts();
  if (sections.includes("b") || sections.includes("c")) result.tools = await toolCalls();
  if (sections.includes("d")) result.memory = await memory();
  result.loadAverage = { min: Math.min(...loads), max: Math.max(...loads) };
  console.log(`load average (1 minute) during the run: ${result.loadAverage.min.toFixed(1)}-${result.loadAverage.max.toFixed(1)} on ${(await import("node:os")).cpus().length} cores`);
  if (options.json) writeFileSync(options.json, `${JSON.stringify(result, null, 2)}\n`);
}

try {
  await main();
  stopAgents();
  process.exit(0);
} catch (error) {
  console.error(`compare-bench: ${error.stack ?? error}`);
  stopAgents();
  process.exit(1);
}
