#!/usr/bin/env node
// Calls sent together and calls given up, through the official TypeScript MCP SDK as a real client
// of quillbrook-mcp (Client + StdioClientTransport). The user's settings must allow SQL queries.
//
//   node together.mjs SERVER [ARGUMENT...]
//
// - Six statements that run until their time budget stops them and two list_accounts, sent at once
//   as AI clients send parallel tool calls: each gets an answer (a result, or a "Server busy"
//   refusal) before the SDK gives up on it, and nothing arrives for an id the client no longer
//   waits for.
// - A statement whose call the client aborts (its AbortSignal; the SDK then sends
//   notifications/cancelled): the statement stops, so that the next call is answered long before
//   the statement's budget would have ended, and no answer comes for the aborted call.
//
// Ends with the line "N passed, N failed"; exits 0 only when nothing failed and something was
// checked.

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

let passed = 0;
let failed = 0;

function check(what, condition, why) {
  if (condition) {
    passed++;
    console.log(`ok      ${what}`);
  } else {
    failed++;
    console.log(`FAILED  ${what}: ${why}`);
  }
}

// Runs until the statement's time budget ends it.
const runaway = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r";
// Below the statement's budget of 10 s: a call that waits behind a statement that was not
// stopped gives up before it is answered.
const answeredBeforeTheBudgetEnds = 8000;

// What one call came to: "result" (also an error result), "busy" (a "Server busy" refusal) or why
// it failed.
async function outcome(promise) {
  try {
    await promise;
    return "result";
  } catch (error) {
    if (error.code === -32000 && String(error.message).includes("Server busy")) return "busy";
    return `${error.code}: ${error.message}`;
  }
}

async function main() {
  const [command, ...args] = process.argv.slice(2);
  if (!command) {
    console.error("usage: node together.mjs SERVER [ARGUMENT...]");
    process.exit(2);
  }
  const transport = new StdioClientTransport({ command, args, env: { ...process.env }, stderr: "inherit" });
  const client = new Client({ name: "quillbrook-together-test", version: "1.0.0" });
  // The SDK reports here an answer to an id it no longer waits for.
  const strayAnswers = [];
  client.onerror = (error) => {
    if (String(error?.message).includes("unknown message ID")) strayAnswers.push(error.message);
  };
  await client.connect(transport);

  // The SDK's own time-out (60 s) is the client giving up.
  const calls = [
    ...Array.from({ length: 6 }, () => client.callTool({ name: "sql_query", arguments: { sql: runaway } })),
    client.callTool({ name: "list_accounts", arguments: {} }),
    client.callTool({ name: "list_accounts", arguments: {} }),
  ];
  // Each call says when it is settled, so that a reader of this output hears from it meanwhile.
  const sent = Date.now();
  const outcomes = await Promise.all(
    calls.map(async (call, index) => {
      const settled = await outcome(call);
      console.log(`settled call ${index + 1} after ${((Date.now() - sent) / 1000).toFixed(1)} s: ${settled}`);
      return settled;
    }),
  );
  check(
    "six statements and two list_accounts sent at once are each answered before the client gives up",
    outcomes.every((each) => each === "result" || each === "busy"),
    JSON.stringify(outcomes),
  );
  check("the first statement ran", outcomes[0] === "result", outcomes[0]);
  check("the session answers after them", (await outcome(client.callTool({ name: "database_status", arguments: {} }))) === "result", "no answer");

  const abort = new AbortController();
  const aborted = outcome(client.callTool({ name: "sql_query", arguments: { sql: runaway } }, undefined, { signal: abort.signal }));
  // Long enough for the statement to be running, far within its budget.
  await new Promise((resolve) => setTimeout(resolve, 500));
  abort.abort("the user stopped it");
  const abortedOutcome = await aborted;
  check("the aborted call ends for the client", abortedOutcome !== "result", abortedOutcome);
  const next = await outcome(client.callTool({ name: "database_status", arguments: {} }, undefined, { timeout: answeredBeforeTheBudgetEnds }));
  check("the call after an aborted statement is answered before the statement's budget would end", next === "result", next);
  // An answer to the aborted id would have arrived by now, the statement having ended.
  await new Promise((resolve) => setTimeout(resolve, 200));
  check("no answer came for an id the client gave up", strayAnswers.length === 0, JSON.stringify(strayAnswers));

  await client.close();
}

try {
  await main();
} catch (error) {
  failed++;
  console.log(`FAILED  session: ${error.stack ?? String(error)}`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
