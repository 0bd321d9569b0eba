// Builds the workload guests with jco's component tools:
//   node build.mjs <tools-dir> <wasi-reference-dir> <obrix-net.wit> <work-dir>
// Each core module (<work-dir>/<name>.core.wasm) is embedded in its world of
// guests.wit, with the package text and the WASI 0.2.12 packages given inline
// as nested packages, and made a component; a module that imports preview 1
// gets the reactor adapter. Before that, every world of the package text is
// read (check_text.mjs), so a text jco refuses fails the build.
import { readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { worldsOf } from './check_text.mjs';

const [tools, reference, packageWit, work] = process.argv.slice(2);
const jco = join(tools, 'node_modules/@bytecodealliance');
const { componentEmbed, componentNew } = await import(join(jco, 'jco-transpile/dist/wasm-tools.js'));
const here = new URL('.', import.meta.url).pathname;

const text = await readFile(packageWit, 'utf8');
const worlds = [...text.matchAll(/^world ([a-z0-9-]+)/gm)].map((m) => m[1]);
const interfaces = [...text.matchAll(/^interface ([a-z0-9-]+)/gm)].map((m) => m[1]);
if (worlds.length !== 22 || interfaces.length !== 38)
  throw new Error(`obrix-net.wit holds ${interfaces.length} interfaces and ${worlds.length} worlds, not 38 and 22`);
await worldsOf(tools, text);

// A package's files as one nested package block.
function nestedText(name, body) {
  return `package ${name} {\n${body.replace(/^package [^;]+;/m, '')}\n}\n`;
}
async function nestedWasi(dir) {
  let body = '';
  for (const f of (await readdir(join(reference, dir))).filter((f) => f.endsWith('.wit')).sort())
    body += (await readFile(join(reference, dir, f), 'utf8')).replace(/^package [^;]+;/m, '') + '\n';
  return nestedText(`wasi:${dir}@0.2.12`, body);
}
let wasi = '';
for (const dir of ['io', 'clocks', 'random', 'filesystem', 'sockets', 'cli']) wasi += await nestedWasi(dir);
const guests = await readFile(join(here, 'guests.wit'), 'utf8');
const adapter = await readFile(join(jco, 'jco/lib/wasi_snapshot_preview1.reactor.wasm'));

async function build(name, world, packageText = text) {
  const witSource = guests + nestedText('obrix:net@0.1.0', packageText) + wasi;
  const core = await readFile(join(work, `${name}.core.wasm`));
  const embedded = await componentEmbed({ binary: core, witSource, world });
  const adapters = core.includes(Buffer.from('wasi_snapshot_preview1')) ? [['wasi_snapshot_preview1', adapter]] : [];
  await writeFile(join(work, `${name}.wasm`), await componentNew(embedded, adapters));
}

await build('kv_echo', 'kv-echo');
await build('session_drop', 'session-drop');
await build('clock_spin', 'clock-spin');
// The same world against a text whose kv.get takes a u32.
const altered = text.replace('get: func(key: string) -> result<option<list<u8>>, string>;',
                             'get: func(key: u32) -> result<option<list<u8>>, string>;');
if (altered === text) throw new Error('kv.get was not found in obrix-net.wit');
await build('kv_u32', 'kv-echo', altered);
