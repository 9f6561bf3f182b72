#!/usr/bin/env node
// The cost of the check after every function call (cmake/sqlite-progress-after-calls.patch):
// bench/CallDeadlineBench of this build against the same program of a build of the same source
// without that patch, configured with -DQUILLBROOK_SQLITE_WITHOUT_CALL_CHECK=ON (for benchmarks
// only). Both programs run at once, each with the database open and its pages cached, and take
// turns statement by statement, the first of each pair alternating, so the machine's load falls on
// both alike. Each figure is the median of the pairs' with/without ratios, with their least and
// greatest, by wall-clock and by CPU time, for each statement as an agent's (sql_query's path, with
// a time budget) and as the tools' own (no budget), next to the load average of the run. Beside
// them the ratio of the two programs' fastest runs, which a spell of load on one side sways least.
//
//   node bench/compare-call-check.mjs --build DIR --without DIR --database FILE [--database FILE ...]
//                                     [--pairs N]
//
// Each --database is a sample database with the fixture's password, e.g. written once with
// quillbrook-fixture --output FILE --large [--transactions 2000000]. --pairs: pairs per statement
// and mode (default 15).

import { spawn } from "node:child_process";
import { loadavg } from "node:os";
import path from "node:path";
import readline from "node:readline";

function parse(argv) {
  const options = { databases: [], pairs: 15 };
  for (let i = 0; i < argv.length; i += 2) {
    const [flag, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--build") options.build = value;
    else if (flag === "--without") options.without = value;
    else if (flag === "--database") options.databases.push(value);
    else if (flag === "--pairs") options.pairs = Number(value);
    else throw new Error(`unknown flag ${flag}`);
  }
  if (!options.build || !options.without || options.databases.length === 0)
    throw new Error("usage: compare-call-check.mjs --build DIR --without DIR --database FILE [--pairs N]");
  return options;
}

// CallDeadlineBench --serve of one build: ask(line) resolves to its answer line.
class Served {
  constructor(build, database) {
    this.child = spawn(path.join(build, "bench", "CallDeadlineBench"), ["--serve", database], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    this.waiting = [];
    this.lines = readline.createInterface({ input: this.child.stdout });
    this.lines.on("line", (line) => this.waiting.shift()?.(line));
    this.child.on("exit", (code) => {
      for (const resolve of this.waiting.splice(0)) resolve(null);
      if (code) console.error(`CallDeadlineBench of ${build} ended with ${code}`);
    });
  }
  next() {
    return new Promise((resolve) => this.waiting.push(resolve));
  }
  async ask(line) {
    const answer = this.next();
    this.child.stdin.write(`${line}\n`);
    const text = await answer;
    if (text === null) throw new Error("CallDeadlineBench ended");
    const [wall, cpu] = text.split(" ").map(Number);
    return { wall, cpu };
  }
  close() {
    this.child.stdin.end();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const options = parse(process.argv.slice(2));
const loads = [];
for (const database of options.databases) {
  const withPatch = new Served(options.build, database);
  const withoutPatch = new Served(options.without, database);
  const [names] = await Promise.all([withPatch.next(), withoutPatch.next()]);
  console.log(`\n${path.basename(database)}: ${options.pairs} interleaved pairs per statement and mode`);
  console.log(
    "statement         mode    with (ms)  without (ms)   wall ratio [least, greatest]   CPU ratio [least, greatest]" +
      "   fastest/fastest",
  );
  for (const name of names.split(" ")) {
    for (const mode of ["agent", "tools"]) {
      const line = `${name} ${mode}`;
      await withPatch.ask(line); // warm
      await withoutPatch.ask(line);
      const wall = [];
      const cpu = [];
      const times = [];
      for (let pair = 0; pair < options.pairs; pair++) {
        loads.push(loadavg()[0]);
        let a;
        let b;
        if (pair % 2 === 0) {
          a = await withPatch.ask(line);
          b = await withoutPatch.ask(line);
        } else {
          b = await withoutPatch.ask(line);
          a = await withPatch.ask(line);
        }
        wall.push(a.wall / b.wall);
        cpu.push(a.cpu / b.cpu);
        times.push([a.wall, b.wall]);
      }
      const range = (values) =>
        `${median(values).toFixed(3)} [${Math.min(...values).toFixed(2)}, ${Math.max(...values).toFixed(2)}]`;
      console.log(
        `${name.padEnd(17)} ${mode.padEnd(5)} ${median(times.map((t) => t[0])).toFixed(1).padStart(10)} ${median(
          times.map((t) => t[1]),
        )
          .toFixed(1)
          .padStart(13)}   ${range(wall).padEnd(28)} ${range(cpu).padEnd(28)} ${(
          Math.min(...times.map((t) => t[0])) / Math.min(...times.map((t) => t[1]))
        ).toFixed(3)}`,
      );
    }
  }
  withPatch.close();
  withoutPatch.close();
}
console.log(`\nload average (1 min) during the run: ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
