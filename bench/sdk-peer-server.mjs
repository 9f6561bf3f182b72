#!/usr/bin/env node
// The floor for bench/mcp-bench.mjs: the smallest stdio MCP server the official TypeScript SDK
// makes, with one tool that answers a constant. Started with Node like any SDK-based server.

import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "tests", "package.json"));
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const { StdioServerTransport } = require("@modelcontextprotocol/sdk/server/stdio.js");

const server = new McpServer({ name: "sdk-peer", version: "1.0" });
server.registerTool("status", { description: "Answers a constant status." }, async () => ({
  content: [{ type: "text", text: JSON.stringify({ ok: true, version: "1.0" }) }],
}));
await server.connect(new StdioServerTransport());
