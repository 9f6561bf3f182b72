#!/usr/bin/env node
// The cost of the check after every function call (cmake/sqlite-progress-after-calls.patch):
// bench/CallDeadlineBench of this build against the same program of a build of the same source
// without that patch, configured with -DQUILLBROOK_SQLITE_WITHOUT_CALL_CHECK=ON (for benchmarks
// only). The two programs take turns, a pair a round, the first of a pair alternating, so the
// machine's load falls on both alike; each figure is the median of the rounds' with/without
// ratios, with their least and greatest, for a statement as an agent's (sql_query's path, with a
// time budget) and as the tools' own (no budget), next to the load average of the run.
//
//   node bench/compare-call-check.mjs --build DIR --without DIR --database FILE [--database FILE ...]
//                                     [--rounds N] [--runs N]
//
// Each --database is a sample database with the fixture's password, e.g. written with
// quillbrook-fixture --output FILE --large [--transactions 2000000]. --rounds (default 7) pairs per
// database; --runs (default 3) runs of each statement in each program, of which it reports the median.

import { execFileSync } from "node:child_process";
import { loadavg } from "node:os";
import path from "node:path";

function parse(argv) {
  const options = { databases: [], rounds: 7, runs: 3 };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--build") options.build = value;
    else if (flag === "--without") options.without = value;
    else if (flag === "--database") options.databases.push(value);
    else if (flag === "--rounds") options.rounds = Number(value);
    else if (flag === "--runs") options.runs = Number(value);
    else throw new Error(`unknown flag ${flag}`);
  }
  if (!options.build || !options.without || options.databases.length === 0)
    throw new Error("usage: compare-call-check.mjs --build DIR --without DIR --database FILE [--rounds N] [--runs N]");
  return options;
}

// { statement: { agent: ms, tools: ms } } of one run of the program.
function runBench(build, database, runs) {
  const output = execFileSync(path.join(build, "bench", "CallDeadlineBench"), [database, String(runs)], {
    encoding: "utf8",
  });
  const times = {};
  for (const line of output.split("\n")) {
    const match = /^(\S+)\s+agent\s+([\d.]+) ms\s+tools\s+([\d.]+) ms/.exec(line);
    if (match) times[match[1]] = { agent: Number(match[2]), tools: Number(match[3]) };
  }
  return times;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const options = parse(process.argv.slice(2));
const loads = [];
for (const database of options.databases) {
  const ratios = {};
  const withTimes = {};
  const withoutTimes = {};
  for (let round = 0; round < options.rounds; round++) {
    loads.push(loadavg()[0]);
    const order = round % 2 === 0 ? ["with", "without"] : ["without", "with"];
    const results = {};
    for (const which of order)
      results[which] = runBench(which === "with" ? options.build : options.without, database, options.runs);
    for (const [statement, times] of Object.entries(results.with)) {
      const floor = results.without[statement];
      if (!floor) continue;
      for (const mode of ["agent", "tools"]) {
        const key = `${statement} ${mode}`;
        (ratios[key] ??= []).push(times[mode] / floor[mode]);
        (withTimes[key] ??= []).push(times[mode]);
        (withoutTimes[key] ??= []).push(floor[mode]);
      }
    }
  }
  console.log(`\n${path.basename(database)}: ${options.rounds} interleaved pairs, ${options.runs} runs each`);
  console.log("statement              with (ms)  without (ms)  ratio (median)  least  greatest");
  for (const [key, values] of Object.entries(ratios)) {
    console.log(
      `${key.padEnd(22)} ${median(withTimes[key]).toFixed(1).padStart(9)} ${median(withoutTimes[key])
        .toFixed(1)
        .padStart(13)}  ${median(values).toFixed(3).padStart(14)}  ${Math.min(...values).toFixed(3)}  ${Math.max(
        ...values,
      ).toFixed(3)}`,
    );
  }
}
console.log(`\nload average (1 min) during the run: ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
