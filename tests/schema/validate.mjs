#!/usr/bin/env node
// Checks Quillbrook's output schemas with Ajv (JSON Schema draft 2020-12, strict mode, formats),
// and checks tool results against them.
//
//   node validate.mjs compile SOURCE
//   node validate.mjs check SOURCE [--expect-invalid] PATH...
//
// SOURCE names where the schemas come from:
//   --schemas FOLDER          files FOLDER/<name>.json, searched recursively; a schema's name is its
//                             path below FOLDER without ".json" ("search_transactions",
//                             "records/transaction")
//   --schemas-from PROGRAM    a program that prints one JSON object {name: schema}
//                             (quillbrook_output_schemas without arguments)
//
// compile: every schema must compile; a tool schema (a name outside "records/") must also be an
// object schema, as MCP requires of output schemas.
//
// check: each PATH is a JSON file or a folder searched recursively for *.json files. Each file holds
//   {"tool": "<tool name>", "result": ...}        or   {"schema": "<schema name>", "instance": ...}
// A result is either the structured content itself or a whole MCP call-tool result; of the latter
// the structured content is checked, and also that it is no error result and that its one text
// item holds the same JSON. With --expect-invalid every instance must be rejected instead (for
// samples that prove the checks catch faults); the reasons are printed all the same.
//
// Both commands end with the line "N passed, N failed" and exit 0 only when nothing failed and
// something was checked.

import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";

function usage(message) {
  if (message) console.error(`validate.mjs: ${message}`);
  console.error(
    "usage: node validate.mjs compile (--schemas FOLDER | --schemas-from PROGRAM)\n" +
      "       node validate.mjs check (--schemas FOLDER | --schemas-from PROGRAM) [--expect-invalid] PATH...",
  );
  process.exit(2);
}

function parseArguments(argv) {
  const options = { command: argv[0], schemas: null, schemasFrom: null, expectInvalid: false, paths: [] };
  if (options.command !== "compile" && options.command !== "check") usage(`unknown command ${argv[0] ?? "(none)"}`);
  for (let i = 1; i < argv.length; i++) {
    const argument = argv[i];
    if (argument === "--schemas" || argument === "--schemas-from") {
      const value = argv[++i];
      if (value === undefined) usage(`${argument} needs a value`);
      if (argument === "--schemas") options.schemas = value;
      else options.schemasFrom = value;
    } else if (argument === "--expect-invalid") {
      options.expectInvalid = true;
    } else if (argument.startsWith("--")) {
      usage(`unknown option ${argument}`);
    } else {
      options.paths.push(argument);
    }
  }
  if ((options.schemas === null) === (options.schemasFrom === null)) usage("give exactly one of --schemas and --schemas-from");
  if (options.command === "compile" && (options.paths.length > 0 || options.expectInvalid)) usage("compile takes no paths");
  if (options.command === "check" && options.paths.length === 0) usage("check needs at least one PATH");
  return options;
}

async function loadAjv() {
  try {
    const ajvModule = await import("ajv/dist/2020.js");
    const formatsModule = await import("ajv-formats");
    const Ajv2020 = ajvModule.default.default ?? ajvModule.default;
    const addFormats = formatsModule.default.default ?? formatsModule.default;
    // Strict mode throughout; union types are allowed because an "sql_query" cell is a string, a
    // number or null, which draft 2020-12 writes as a list of types.
    const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
    addFormats(ajv);
    return ajv;
  } catch (error) {
    console.error(`validate.mjs: cannot load ajv and ajv-formats (${error.message}); run "npm ci" in tests/`);
    process.exit(2);
  }
}

function jsonFilesBelow(folder) {
  const files = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) files.push(...jsonFilesBelow(path));
    else if (entry.isFile() && entry.name.endsWith(".json")) files.push(path);
  }
  return files.sort();
}

function readJson(path) {
  return JSON.parse(readFileSync(path, "utf8"));
}

function loadSchemas(options) {
  if (options.schemas !== null) {
    const schemas = new Map();
    for (const file of jsonFilesBelow(options.schemas)) {
      const name = relative(options.schemas, file).slice(0, -".json".length).split(sep).join("/");
      schemas.set(name, readJson(file));
    }
    return schemas;
  }
  const output = execFileSync(options.schemasFrom, [], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
  const bundle = JSON.parse(output);
  if (bundle === null || typeof bundle !== "object" || Array.isArray(bundle)) {
    throw new Error(`${options.schemasFrom} did not print a JSON object`);
  }
  return new Map(Object.entries(bundle));
}

function describeErrors(errors) {
  return (errors ?? []).map((error) => {
    const where = error.instancePath === "" ? "(top level)" : error.instancePath;
    const details = Object.entries(error.params ?? {})
      .map(([key, value]) => `${key}=${JSON.stringify(value)}`)
      .join(", ");
    return `    at ${where}: ${error.message}${details ? ` [${details}]` : ""} (schema ${error.schemaPath})`;
  });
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

function isCallToolResult(value) {
  return (
    value !== null &&
    typeof value === "object" &&
    !Array.isArray(value) &&
    Array.isArray(value.content) &&
    ("structuredContent" in value || "isError" in value)
  );
}

// What one file asks to check: the schema's name and the instance, and the faults of a call-tool
// result found on the way; or `broken`, when the file itself is unusable (always a failure, also
// with --expect-invalid, so that a mistyped sample cannot pass as "rejected").
function instanceOf(file) {
  let document;
  try {
    document = readJson(file);
  } catch (error) {
    return { broken: `not readable JSON: ${error.message.split("\n")[0]}` };
  }
  if (document === null || typeof document !== "object" || Array.isArray(document)) {
    return { broken: "not a JSON object" };
  }
  if (typeof document.schema === "string" && "instance" in document) {
    return { name: document.schema, instance: document.instance, faults: [] };
  }
  if (typeof document.tool !== "string" || !("result" in document)) {
    return { broken: 'needs "tool" and "result", or "schema" and "instance"' };
  }
  const result = document.result;
  if (!isCallToolResult(result)) return { name: document.tool, instance: result, faults: [] };

  const faults = [];
  const texts = result.content.filter((item) => item && item.type === "text").map((item) => item.text);
  if (result.isError === true) {
    faults.push(`is an error result: ${texts.join(" | ")}`);
    return { name: document.tool, faults };
  }
  if (!("structuredContent" in result)) {
    faults.push("has no structured content");
    return { name: document.tool, faults };
  }
  if (result.content.length !== 1 || texts.length !== 1) {
    faults.push(`content must be exactly one text item, found ${result.content.length} item(s)`);
  } else {
    try {
      if (canonical(JSON.parse(texts[0])) !== canonical(result.structuredContent)) {
        faults.push("the text content and the structured content differ");
      }
    } catch (error) {
      faults.push(`the text content is not JSON: ${error.message}`);
    }
  }
  return { name: document.tool, instance: result.structuredContent, faults };
}

function compileAll(ajv, schemas) {
  let passed = 0;
  let failed = 0;
  for (const [name, schema] of schemas) {
    try {
      ajv.compile(schema);
      if (!name.startsWith("records/") && schema.type !== "object") {
        throw new Error('a tool output schema must have "type": "object"');
      }
      console.log(`ok      ${name}`);
      passed++;
    } catch (error) {
      console.log(`FAILED  ${name}: ${error.message}`);
      failed++;
    }
  }
  return { passed, failed };
}

function checkAll(ajv, schemas, options) {
  // Name to validator, or to the text of why there is none.
  const validators = new Map();
  const validatorOf = (name) => {
    if (!validators.has(name)) {
      if (!schemas.has(name)) {
        validators.set(name, `no schema named "${name}"`);
      } else {
        try {
          validators.set(name, ajv.compile(schemas.get(name)));
        } catch (error) {
          validators.set(name, `the schema "${name}" does not compile: ${error.message}`);
        }
      }
    }
    return validators.get(name);
  };
  let passed = 0;
  let failed = 0;
  const files = [];
  for (const path of options.paths) {
    let isFolder;
    try {
      isFolder = statSync(path).isDirectory();
    } catch (error) {
      console.log(`FAILED  ${path}: ${error.code === "ENOENT" ? "no such file or folder" : error.message}`);
      failed++;
      continue;
    }
    if (isFolder) files.push(...jsonFilesBelow(path));
    else files.push(path);
  }

  for (const file of files) {
    const { name, instance, faults, broken } = instanceOf(file);
    const label = name === undefined ? file : `${file} (${name})`;
    const validate = name === undefined ? null : validatorOf(name);
    if (broken !== undefined || typeof validate !== "function") {
      console.log(`FAILED  ${label}: ${broken ?? validate}`);
      failed++;
      continue;
    }
    const reasons = faults.map((fault) => `    ${fault}`);
    if (instance !== undefined && !validate(instance)) reasons.push(...describeErrors(validate.errors));
    const accepted = reasons.length === 0;
    if (accepted !== options.expectInvalid) {
      console.log(`ok      ${label}${options.expectInvalid ? " rejected:" : ""}`);
      passed++;
    } else {
      console.log(`FAILED  ${label}${options.expectInvalid ? ": accepted, but it is meant to be invalid" : ":"}`);
      failed++;
    }
    for (const reason of reasons) console.log(reason);
  }
  if (files.length === 0 && failed === 0) console.log("no JSON files found");
  return { passed, failed };
}

const options = parseArguments(process.argv.slice(2));
const ajv = await loadAjv();
let schemas;
try {
  schemas = loadSchemas(options);
} catch (error) {
  console.error(`validate.mjs: cannot load the schemas: ${error.message}`);
  process.exit(2);
}
if (schemas.size === 0) {
  console.error("validate.mjs: no schemas found");
  process.exit(2);
}
const { passed, failed } = options.command === "compile" ? compileAll(ajv, schemas) : checkAll(ajv, schemas, options);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
