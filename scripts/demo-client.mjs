#!/usr/bin/env node
// The client side of scripts/demo: an MCP session with quillbrook-mcp through the official
// TypeScript MCP SDK (Client + StdioClientTransport, installed under tests/), printing what an AI
// agent gets back from a few typical tool calls.
//
//   node demo-client.mjs [--mode agent|direct] SERVER [ARGUMENT...]
//
// SERVER runs with this process's environment, which names the data it reads (HOME, XDG_*,
// DBUS_SESSION_BUS_ADDRESS); scripts/demo sets that up. Exits 1 when the session or a call that
// should succeed fails.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

// The SDK lives in tests/node_modules; resolve it from there.
const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "tests", "package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const sdkFolder = path.join(here, "..", "tests", "node_modules", "@modelcontextprotocol", "sdk");
const sdkVersion = JSON.parse(readFileSync(path.join(sdkFolder, "package.json"), "utf8")).version;

const width = Math.max(80, Math.min(process.stdout.columns ?? 100, 120));
let problems = 0;

// ---- printing ----

function heading(text) {
  console.log(`\n${"━".repeat(Math.min(width, 100))}\n${text}`);
}

function wrap(text, indent = "  ") {
  const lines = [];
  for (const paragraph of String(text).split("\n")) {
    let line = "";
    for (const word of paragraph.split(/ +/)) {
      if (line && indent.length + line.length + 1 + word.length > width) {
        lines.push(indent + line);
        line = word;
      } else {
        line = line ? `${line} ${word}` : word;
      }
    }
    lines.push(indent + line);
  }
  return lines.join("\n");
}

function cut(text, length) {
  text = String(text ?? "");
  return text.length > length ? `${text.slice(0, length - 1)}…` : text;
}

// A table of rows; columns: [title, value of a row, "right" to align numbers].
function table(rows, columns) {
  const cells = rows.map((row) => columns.map(([, value]) => String(value(row) ?? "")));
  const widths = columns.map(([title], index) => Math.max(title.length, ...cells.map((row) => [...row[index]].length)));
  const pad = (text, index) => {
    const gap = " ".repeat(widths[index] - [...text].length);
    return columns[index][2] === "right" ? gap + text : text + gap;
  };
  console.log(`  ${columns.map(([title], index) => pad(title, index)).join("  ")}`.trimEnd());
  console.log(`  ${widths.map((w) => "─".repeat(w)).join("  ")}`);
  for (const row of cells) console.log(`  ${row.map(pad).join("  ")}`.trimEnd());
}

const money = (value) => (value ? `${value.amount.toFixed(2)} ${value.currency}` : "");
const amount = (value) => (typeof value === "number" ? value.toFixed(2) : "");

// The JSON the agent receives, pretty-printed, with long arrays and texts shortened for the screen.
function excerpt(value, { items = 2, text = 90 } = {}) {
  const shorten = (node) => {
    if (Array.isArray(node)) {
      const kept = node.slice(0, items).map(shorten);
      if (node.length > items) kept.push(`… ${node.length - items} more`);
      return kept;
    }
    if (node !== null && typeof node === "object") {
      return Object.fromEntries(Object.entries(node).map(([key, entry]) => [key, shorten(entry)]));
    }
    return typeof node === "string" ? cut(node, text) : node;
  };
  return JSON.stringify(shorten(value), null, 2)
    .split("\n")
    .map((line) => `    ${line}`)
    .join("\n");
}

// ---- the session ----

function parseArguments(argv) {
  let mode = "direct";
  if (argv[0] === "--mode") {
    mode = argv[1];
    argv = argv.slice(2);
  }
  if (!argv[0]) {
    console.error("usage: node demo-client.mjs [--mode agent|direct] SERVER [ARGUMENT...]");
    process.exit(2);
  }
  return { mode, command: argv[0], args: argv.slice(1) };
}

async function call(client, name, args, { expectError = false } = {}) {
  heading(`tools/call ${name} ${JSON.stringify(args)}`);
  const started = performance.now();
  const result = await client.callTool({ name, arguments: args });
  const milliseconds = performance.now() - started;
  const text = (result.content ?? []).map((item) => item.text ?? "").join("\n");
  if (result.isError) {
    console.log(`  error result (isError: true) after ${milliseconds.toFixed(1)} ms; the agent reads this text:`);
    console.log(wrap(text, "    "));
    if (!expectError) problems++;
    return null;
  }
  if (expectError) problems++;
  console.log(`  answered in ${milliseconds.toFixed(1)} ms: ${text.length} characters of JSON, also as structuredContent`);
  return result.structuredContent;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const stderrLines = [];
  const transport = new StdioClientTransport({
    command: options.command,
    args: options.args,
    env: { ...process.env },
    stderr: "pipe",
  });
  transport.stderr?.on("data", (chunk) => stderrLines.push(...String(chunk).split("\n").filter(Boolean)));
  const client = new Client({ name: "quillbrook-demo", version: "1.0.0" });

  console.log(`Quillbrook demo: one MCP session, as an AI agent's client app runs it (TypeScript MCP SDK ${sdkVersion})`);
  console.log(`  server:   ${[options.command, ...options.args].join(" ")}`);
  console.log(
    options.mode === "agent"
      ? "  serving:  handed over to the background agent (quillbrook --agent), started by the demo"
      : "  serving:  quillbrook-mcp itself (--direct), no background agent",
  );
  console.log(`  data:     the sample MoneyMoney database under ${process.env.HOME}, password in a private keyring`);

  await client.connect(transport);
  const info = client.getServerVersion();
  heading("initialize");
  console.log(`  server ${info.name} "${info.title}" version ${info.version}; capabilities: ${Object.keys(client.getServerCapabilities() ?? {}).join(", ")}`);
  console.log("  instructions for the agent:");
  console.log(wrap(client.getInstructions() ?? "", "    "));

  const { tools } = await client.listTools();
  heading(`tools/list: ${tools.length} tools`);
  const nameWidth = Math.max(...tools.map((tool) => tool.name.length));
  for (const tool of tools) {
    const firstSentence = tool.description.split(/(?<=\.)\s/)[0];
    console.log(`  ${tool.name.padEnd(nameWidth)}  ${cut(firstSentence, width - nameWidth - 4)}`);
  }

  const status = await call(client, "database_status", {});
  if (status) console.log(excerpt(status, { text: 200 }));

  const accounts = await call(client, "list_accounts", {});
  if (accounts) {
    table(accounts.accounts, [
      ["id", (a) => a.id, "right"],
      ["account", (a) => a.name],
      ["type", (a) => a.type],
      ["group", (a) => a.group],
      ["balance", (a) => (a.balance ?? []).map(money).join(", "), "right"],
    ]);
    console.log("  the JSON, shortened:");
    console.log(excerpt(accounts, { items: 1 }));
  }

  const found = await call(client, "search_transactions", { text: "Müller", limit: 8 });
  if (found) {
    console.log(`  ${found.total} transactions match; this page holds ${found.transactions.length} (has_more: ${found.has_more})`);
    table(found.transactions, [
      ["id", (t) => t.id, "right"],
      ["date", (t) => t.date],
      ["account", (t) => t.account],
      ["amount", (t) => amount(t.amount), "right"],
      ["", (t) => t.currency],
      ["name", (t) => cut(t.name, 28)],
      ["purpose", (t) => cut(t.purpose, 34)],
    ]);
    console.log("  one transaction as the agent gets it:");
    console.log(excerpt(found.transactions[0]));
  }

  const summary = await call(client, "summarize_transactions", { group_by: ["month"], currency: "EUR" });
  if (summary) {
    table(summary.rows, [
      ["month", (r) => r.month],
      ["count", (r) => r.count, "right"],
      ["income", (r) => amount(r.income), "right"],
      ["expense", (r) => amount(r.expense), "right"],
      ["net", (r) => amount(r.net), "right"],
      ["", (r) => r.currency],
    ]);
  }

  const statements = await call(client, "list_statements", { limit: 5 });
  let statementId = null;
  if (statements) {
    table(statements.statements, [
      ["id", (s) => s.id, "right"],
      ["date", (s) => s.date],
      ["account", (s) => s.account],
      ["title", (s) => s.title],
      ["file", (s) => (s.file_exists ? path.basename(s.path) : "(missing)")],
    ]);
    statementId = statements.statements.find((s) => s.file_exists)?.id ?? null;
  }

  if (statementId !== null) {
    const statement = await call(client, "read_statement", { id: statementId, to_page: 1 });
    if (statement) {
      const { pages = [], ...rest } = statement;
      console.log(excerpt({ ...rest, pages: `… ${pages.length} page(s), below` }));
      for (const page of pages) {
        console.log(`  ── page ${page.page ?? page.number ?? ""} ──`);
        const lines = String(page.text ?? "").split("\n");
        for (const line of lines.slice(0, 24)) console.log(`  │ ${line}`);
        if (lines.length > 24) console.log(`  │ … ${lines.length - 24} more lines`);
      }
    }
  } else {
    problems++;
    console.log("\n  (no statement file to read)");
  }

  // A mistake, as an agent would make it: bad arguments come back as a tool result with an error text.
  await call(client, "search_transactions", { from: "last Monday" }, { expectError: true });

  await client.close();
  // The fallback line: quillbrook-mcp could not hand the session to the agent.
  if (options.mode === "agent" && stderrLines.some((line) => line.includes("agent not reachable"))) problems++;
  if (stderrLines.length > 0) {
    heading("quillbrook-mcp wrote on standard error");
    for (const line of stderrLines) console.log(`  ${line}`);
  }
}

try {
  await main();
} catch (error) {
  problems++;
  console.error(`demo: the session failed: ${error.stack ?? error}`);
}
console.log(problems === 0 ? "\nDemo finished: every call answered as expected." : `\nDemo finished with ${problems} problem(s).`);
process.exit(problems === 0 ? 0 : 1);
