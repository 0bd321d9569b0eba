// Reads the package text with jco, an implementation of its own:
//   node check_text.mjs <tools-dir> <obrix-net.wit>
// Each world is embedded in a dummy module and made a component, whose world
// jco then prints; one line a world: "<world>: <imports> | <exports>".
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export async function worldsOf(tools, text) {
  const jco = join(tools, 'node_modules/@bytecodealliance');
  const { componentEmbed, componentNew, componentWit } = await import(join(jco, 'jco-transpile/dist/wasm-tools.js'));
  const lines = [];
  for (const [, world] of text.matchAll(/^world ([a-z0-9-]+)/gm)) {
    const component = await componentNew(await componentEmbed({ dummy: true, witSource: text, world }), []);
    const wit = await componentWit(component);
    const imports = [...wit.matchAll(/^\s*import ([^;\s]+);/gm)].map((m) => m[1]);
    const exports = [...wit.matchAll(/^\s*export ([a-z0-9-]+):/gm)].map((m) => m[1]);
    lines.push(`${world}: ${imports.join(' ')} | ${exports.join(' ')}`);
  }
  return lines;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [tools, wit] = process.argv.slice(2);
  for (const line of await worldsOf(tools, await readFile(wit, 'utf8'))) console.log(line);
}
