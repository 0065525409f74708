// The page names every module it loads up front (web/index.html), so that
// the browser fetches them all at once rather than one wave of imports after
// another.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";

const WEB = new URL("../../web/", import.meta.url);
const read = (name) => fs.readFileSync(new URL(name, WEB), "utf8");

// Every module `entry` imports, directly or through another, by file name.
function importedModules(entry) {
  const found = new Set();
  const visit = (name) => {
    for (const [, imported] of read(name).matchAll(/^\s*(?:import|export)\b[^;"']*?\bfrom\s+["']\.\/([^"']+)["']/gm)) {
      if (found.has(imported)) continue;
      found.add(imported);
      visit(imported);
    }
  };
  visit(entry);
  return found;
}

test("index.html preloads exactly the modules app.js imports", () => {
  const html = read("index.html");
  const entry = html.match(/<script type="module" src="([^"]+)"><\/script>/)?.[1];
  assert.equal(entry, "app.js");
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
  assert.deepEqual([...preloaded].sort(), [...importedModules(entry)].sort());
  assert.equal(new Set(preloaded).size, preloaded.length, "a module preloaded twice");
});
