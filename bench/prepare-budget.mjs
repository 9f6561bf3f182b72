#!/usr/bin/env node
// Statements that cost their time while SQLite prepares them, against sql_query's time budget
// (10 s): fan-outs of common table expressions, each naming the one below two to four times. For
// each, through the background agent: how long the sql_query call took, what it answered, and how
// long another session's call (list_accounts, asked 200 ms later) waited for its turn; and the
// same sql_query through quillbrook-mcp --direct. Next to them an ordinary statement with CTEs.
//
//   QUILLBROOK_KEYRING_PASSWORD=bench-password scripts/with-private-keyring KEYRING \
//     node bench/prepare-budget.mjs --build DIR --work DIR --home DIR [--rounds N]
//
// HOME is a sample home written with quillbrook-fixture --home HOME --password bench-password;
// WORK an empty folder with config/io.corvantis.quillbrook.json allowing SQL
// ({"all_accounts": true, "sql_queries": true}) and the folders tmp/ and run/ (mode 700).

import path from "node:path";
import { performance } from "node:perf_hooks";
import { Session, parseArguments, environment, median, sleep, startAgent, stopAgents } from "./mcp-bench-support.mjs";

const options = parseArguments(
  process.argv.slice(2),
  ["build", "work", "home"],
  "prepare-budget.mjs --build DIR --work DIR --home DIR [--rounds N]",
);
const rounds = Number(process.argv.includes("--rounds") ? options.rounds : 3);

function fanOut(refs, levels, hint) {
  let sql = "WITH c0(x) AS (SELECT 1)";
  for (let level = 1; level <= levels; level++)
    sql += `, c${level} AS ${hint}(SELECT 1 AS x FROM ${Array(refs).fill(`c${level - 1}`).join(",")})`;
  return `${sql} SELECT count(*) FROM c${levels}`;
}

const statements = [
  ["2 x 16 NOT MATERIALIZED", fanOut(2, 16, "NOT MATERIALIZED ")],
  ["2 x 16", fanOut(2, 16, "")],
  ["4 x 8", fanOut(4, 8, "")],
  ["3 x 10", fanOut(3, 10, "")],
  ["2 x 16 MATERIALIZED", fanOut(2, 16, "MATERIALIZED ")],
  [
    "months, 2 CTEs",
    "WITH m AS (SELECT strftime('%Y-%m', timestamp, 'unixepoch') AS month, sum(amount) AS total FROM transactions " +
      "GROUP BY month), y AS MATERIALIZED (SELECT substr(month, 1, 4) AS year, sum(total) AS total FROM m GROUP BY " +
      "year) SELECT * FROM y ORDER BY year",
  ],
];

const mcp = path.join(options.build, "bin", "quillbrook-mcp");
const env = environment(options.work, options.home, path.join(options.work, "run"));

function outcome(answer) {
  const text = answer.result?.content?.[0]?.text ?? JSON.stringify(answer.error ?? answer);
  return (answer.result?.isError ? "refused: " : "answered: ") + text.replace(/\s+/g, " ").slice(0, 90);
}

async function session(args) {
  const s = new Session(mcp, args, env);
  await s.start();
  await s.initialize();
  return s;
}

async function timed(promise) {
  const start = performance.now();
  const answer = await promise;
  return [answer, (performance.now() - start) / 1000];
}

await startAgent(path.join(options.build, "bin", "quillbrook"), env);
try {
  for (const [label, sql] of statements) {
    const agentTimes = [];
    const waits = [];
    const directTimes = [];
    let said = "";
    for (let round = 0; round < rounds; round++) {
      const a = await session([]);
      const b = await session([]);
      await b.call("list_accounts"); // the snapshot is open
      const query = timed(a.request("tools/call", { name: "sql_query", arguments: { sql } }));
      await sleep(200);
      const [, waited] = await timed(b.request("tools/call", { name: "list_accounts", arguments: {} }));
      const [answer, took] = await query;
      said = outcome(answer);
      agentTimes.push(took);
      waits.push(waited);
      await a.close();
      await b.close();

      const direct = await session(["--direct"]);
      await direct.call("list_accounts");
      const [, directTook] = await timed(direct.request("tools/call", { name: "sql_query", arguments: { sql } }));
      directTimes.push(directTook);
      await direct.close();
    }
    const seconds = (values) => `${median(values).toFixed(2)} s (${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)})`;
    console.log(`${label} (${sql.length} bytes): agent ${seconds(agentTimes)}, other session waited ${seconds(waits)}, ` +
                `direct ${seconds(directTimes)}; ${said}`);
  }
} finally {
  stopAgents();
}
