// Fetches the served API description for several config.yaml files and runs
// it through a Swagger 2.0 validator (schema and semantic checks).
// Usage: node check_description.mjs <serve_description program>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import SwaggerParser from "@apidevtools/swagger-parser";

const program = process.argv[2];

// Without a usable config.yaml the host and base path stay empty, and the
// document leaves both members out (an empty one is not Swagger 2.0).
const configs = [
  { name: "no config.yaml", yaml: null, host: undefined, basePath: undefined },
  { name: "every address", yaml: "host: 0.0.0.0\nport: 6000\n", host: "localhost:6000", basePath: "/" },
  { name: "one address", yaml: "host: 192.168.1.20\nport: 8080\n", host: "192.168.1.20:8080", basePath: "/" },
  { name: "unparsable config.yaml", yaml: "host: [\n", host: undefined, basePath: undefined },
  { name: "no port", yaml: "host: 10.1.1.1\n", host: undefined, basePath: undefined },
  // A display that needs a token declares it, needs none for the document
  // and never puts the token in it.
  {
    name: "with a token",
    yaml: "host: 0.0.0.0\nport: 6000\napi_token: tok-not-in-the-document\n",
    host: "localhost:6000",
    basePath: "/",
    token: "tok-not-in-the-document",
  },
];

function serve(cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { cwd, stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`server ended early with ${code}`)));
    child.stdout.on("data", (data) => {
      out += data;
      if (out.includes("\n")) resolve({ child, port: Number(out.trim()) });
    });
  });
}

let failures = 0;
for (const config of configs) {
  const dir = mkdtempSync(join(tmpdir(), "kestrova-api-doc-"));
  if (config.yaml !== null) writeFileSync(join(dir, "config.yaml"), config.yaml);
  const { child, port } = await serve(dir);
  try {
    const reply = await fetch(`http://127.0.0.1:${port}/swagger/doc.json`);
    const text = await reply.text();
    if (reply.status !== 200) throw new Error(`status ${reply.status}`);
    const document = JSON.parse(text);
    if (document.swagger !== "2.0") throw new Error(`swagger is ${document.swagger}`);
    for (const member of ["host", "basePath"]) {
      if (document[member] !== config[member]) {
        throw new Error(`${member} is ${document[member]}, expected ${config[member]}`);
      }
    }
    if (config.token) {
      if (document.securityDefinitions?.Bearer?.in !== "header") throw new Error("no bearer token declared");
      if (text.includes(config.token)) throw new Error("the token is in the document");
    } else if ("securityDefinitions" in document) {
      throw new Error("a token declared where none is set");
    }
    // validate() dereferences in place: hand it a copy.
    const api = await SwaggerParser.validate(structuredClone(document));
    const paths = Object.keys(api.paths).length;
    console.log(`ok: ${config.name}: ${api.info.title} ${api.info.version}, ${paths} paths`);
  } catch (error) {
    failures++;
    console.error(`FAILED: ${config.name}: ${error.message}`);
  } finally {
    child.removeAllListeners("exit");
    child.stdin.end();
    await new Promise((done) => child.on("exit", done));
    rmSync(dir, { recursive: true, force: true });
  }
}
process.exit(failures ? 1 : 0);
