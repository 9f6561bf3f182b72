#!/usr/bin/env node
// Drives quillbrook-mcp with the official TypeScript MCP SDK as a real client: starts it over
// stdio (Client + StdioClientTransport), lists the tools, calls every tool with a few argument
// sets and checks each result's structured content against the tool's output schema with Ajv
// (JSON Schema draft 2020-12, strict, formats), and that its one text item holds the same JSON. With
// SQL it also asks for a result longer than the SDK reads in one line: it must arrive cut.
//
//   node client.mjs [--sql] [--only-environment NAME,...] [--expect-error TEXT] SERVER [ARGUMENT...]
//
// SERVER runs with this process's environment (HOME, XDG_* and the keyring's bus address name the
// data it reads), or, with --only-environment, with just the variables named there, as MCP client
// apps start their servers. With --sql the user's settings allow SQL queries, so "sql_query" and
// the schema guide must be offered. With --expect-error the data cannot be opened: the data tools
// must answer with an error result whose text is TEXT. Ends with the line "N passed, N failed";
// exits 0 only when nothing failed and something was checked.

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { AjvJsonSchemaValidator } from "@modelcontextprotocol/sdk/validation/ajv";

let passed = 0;
let failed = 0;

function pass(what) {
  passed++;
  console.log(`ok      ${what}`);
}

function fail(what, why) {
  failed++;
  console.log(`FAILED  ${what}: ${why}`);
}

function check(what, condition, why) {
  if (condition) pass(what);
  else fail(what, why);
}

// Keys sorted at every level, so that two JSON values compare by content.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value !== null && typeof value === "object") {
    return `{${Object.keys(value)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`)
      .join(",")}}`;
  }
  return JSON.stringify(value);
}

async function loadAjv() {
  const ajvModule = await import("ajv/dist/2020.js");
  const formatsModule = await import("ajv-formats");
  const Ajv2020 = ajvModule.default.default ?? ajvModule.default;
  const addFormats = formatsModule.default.default ?? formatsModule.default;
  // As in schema/validate.mjs: strict, with the list-of-types form that "sql_query" cells use.
  const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
  addFormats(ajv);
  return ajv;
}

function parseArguments(argv) {
  const options = { sql: false, environment: null, expectedError: null, command: null, args: [] };
  let index = 0;
  for (; index < argv.length && argv[index].startsWith("--"); index++) {
    if (argv[index] === "--sql") options.sql = true;
    else if (argv[index] === "--only-environment") options.environment = argv[++index].split(",");
    else if (argv[index] === "--expect-error") options.expectedError = argv[++index];
    else break;
  }
  options.command = argv[index];
  options.args = argv.slice(index + 1);
  if (!options.command) {
    console.error("usage: node client.mjs [--sql] [--only-environment NAME,...] [--expect-error TEXT] SERVER [ARGUMENT...]");
    process.exit(2);
  }
  return options;
}

function serverEnvironment(names) {
  if (!names) return { ...process.env };
  return Object.fromEntries(names.filter((name) => name in process.env).map((name) => [name, process.env[name]]));
}

// The argument sets of every tool; get_transactions and read_statement get ids found on the way.
function argumentSets(tools) {
  const byName = new Map(tools.map((tool) => [tool.name, tool]));
  const enumOf = (tool, property) => {
    const schema = byName.get(tool)?.inputSchema?.properties?.[property];
    return schema?.enum ?? schema?.items?.enum ?? [];
  };
  const dimensions = enumOf("summarize_transactions", "group_by");
  const intervals = enumOf("balance_history", "interval");
  const orders = enumOf("search_transactions", "sort");
  const types = enumOf("list_payments", "types");
  return {
    database_status: [{}],
    list_accounts: [{}, { details: true }],
    list_categories: [{}, { details: true }],
    search_transactions: [{}, { limit: 5, offset: 3, sort: orders.at(-1) }, { text: "a", limit: 10 }, { limit: 500 }],
    summarize_transactions: [{}, { group_by: dimensions.slice(0, 3), limit: 10 }, { group_by: dimensions.slice(-2), category_level: 1 }],
    balance_history: [{}, { interval: intervals.at(-1) }, { interval: intervals.at(0), from: "2024-01-01", to: "2024-01-31" }],
    list_securities: [{}, { include_sold: true }],
    list_statements: [{}, { limit: 2, offset: 1 }],
    list_payments: [{}, { details: true, limit: 5 }, { types: types.slice(0, 2) }],
    sql_query: [{ sql: "SELECT 1 AS one" }, { sql: "SELECT count(*) AS n FROM transactions" }, { sql: "SELECT ? AS x, ? AS y", parameters: ["a", 2.5] }],
  };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const ajv = await loadAjv();
  const transport = new StdioClientTransport({
    command: options.command,
    args: options.args,
    env: serverEnvironment(options.environment),
    stderr: "inherit",
  });
  // The SDK checks structured content against the output schemas itself as well; give it the
  // same draft 2020-12 validator.
  const client = new Client(
    { name: "quillbrook-sdk-test", version: "1.0.0" },
    { jsonSchemaValidator: new AjvJsonSchemaValidator(ajv) },
  );
  await client.connect(transport);

  const server = client.getServerVersion();
  check("server information", server?.name === "quillbrook" && server?.version === "1.0" && server?.title === "Quillbrook", JSON.stringify(server));
  const instructions = client.getInstructions() ?? "";
  check("instructions", instructions.startsWith("Quillbrook gives read-only access") && instructions.includes("sql_query") === options.sql, instructions.slice(0, 80));

  const { tools } = await client.listTools();
  check("tools/list", tools.length === (options.sql ? 12 : 11), `${tools.length} tools`);

  if (options.expectedError !== null) {
    for (const name of ["database_status", "list_accounts", "search_transactions"]) {
      const result = await client.callTool({ name, arguments: {} });
      const text = (result.content ?? []).map((item) => item.text).join(" | ");
      check(`${name} names what failed`, result.isError === true && text === options.expectedError, text);
    }
    await client.close();
    return;
  }

  const validators = new Map();
  for (const tool of tools) {
    try {
      if (tool.outputSchema?.type !== "object") throw new Error("no object output schema");
      validators.set(tool.name, ajv.compile(tool.outputSchema));
      pass(`output schema of ${tool.name} compiles`);
    } catch (error) {
      fail(`output schema of ${tool.name} compiles`, error.message);
    }
  }

  const found = { transactionIds: [], statementIds: [] };

  // mayFail: an error result is fine too; mustFail: only an error result is.
  async function call(name, args, { mayFail = false, mustFail = false } = {}) {
    const what = `${name} ${JSON.stringify(args)}`;
    let result;
    try {
      result = await client.callTool({ name, arguments: args });
    } catch (error) {
      fail(what, `the call threw: ${error.message}`);
      return null;
    }
    const texts = (result.content ?? []).filter((item) => item.type === "text");
    if (mustFail && !result.isError) {
      fail(what, "answered without the error flag");
      return null;
    }
    if (result.isError) {
      if (!mayFail && !mustFail) fail(what, `error result: ${texts.map((item) => item.text).join(" | ")}`);
      else check(what, result.content.length === 1 && texts.length === 1 && !("structuredContent" in result), "an error result must be one text item alone");
      return null;
    }
    const validate = validators.get(name);
    if (!validate) {
      fail(what, "no output schema");
      return null;
    }
    if (!validate(result.structuredContent)) {
      fail(what, ajv.errorsText(validate.errors));
      return null;
    }
    if (result.content.length !== 1 || texts.length !== 1 || canonical(JSON.parse(texts[0].text)) !== canonical(result.structuredContent)) {
      fail(what, "the text item does not hold the structured content");
      return null;
    }
    pass(what);
    return result.structuredContent;
  }

  for (const [name, sets] of Object.entries(argumentSets(tools))) {
    if (name === "sql_query" && !options.sql) continue;
    for (const args of sets) {
      const content = await call(name, args);
      if (name === "search_transactions" && content?.transactions) {
        found.transactionIds.push(...content.transactions.map((transaction) => transaction.id));
      }
      if (name === "list_statements" && content?.statements) {
        found.statementIds.push(...content.statements.map((statement) => statement.id));
      }
    }
  }

  check("sample data has transactions and statements", found.transactionIds.length > 0 && found.statementIds.length > 0, JSON.stringify({ transactions: found.transactionIds.length, statements: found.statementIds.length }));
  await call("get_transactions", { ids: found.transactionIds.slice(0, 5) });
  await call("get_transactions", { ids: [999999999] });
  // Some sample statements are locked or missing on purpose: those fail, as error results.
  let readable = 0;
  for (const id of [...new Set(found.statementIds)].slice(0, 8)) {
    if (await call("read_statement", { id }, { mayFail: true })) readable++;
  }
  check("at least one statement reads", readable > 0, "none did");

  await call("search_transactions", { limit: "many" }, { mustFail: true });
  await call("no_such_tool", {}, { mustFail: true });
  if (!options.sql) await call("sql_query", { sql: "SELECT 1" }, { mustFail: true });

  const { resources } = await client.listResources();
  check("resources/list", resources.length === (options.sql ? 1 : 0), JSON.stringify(resources));
  if (options.sql) {
    const read = await client.readResource({ uri: "quillbrook://schema" });
    const content = read.contents?.[0];
    check("resources/read", content?.mimeType === "text/markdown" && content?.text?.startsWith("#"), JSON.stringify(content).slice(0, 120));
  } else {
    try {
      await client.readResource({ uri: "quillbrook://schema" });
      fail("resources/read without SQL", "answered");
    } catch (error) {
      check("resources/read without SQL", error.code === -32602 && error.message.includes("Unknown resource quillbrook://schema"), error.message);
    }
  }

  if (options.sql) {
    // A reply longer than the SDK reads (10 MiB) would end the session for every later call: 100
    // rows of 60,000 letters, carried twice, arrive cut where the message reaches its 8 MiB.
    const sql = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100) SELECT i, printf('%.*c', 60000, 'x') AS filler FROM r";
    const large = await call("sql_query", { sql });
    check("the largest sql_query result arrives cut", large?.truncated === true && large.rows.length > 0 && large.rows.length < 100, JSON.stringify({ truncated: large?.truncated, rows: large?.rows?.length }));
    check("the session answers after it", (await call("database_status", {})) !== null, "no answer");
  }

  await client.close();
}

try {
  await main();
} catch (error) {
  fail("session", error.stack ?? String(error));
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
