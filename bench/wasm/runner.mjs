// Times one kernel export under Node's WebAssembly engine:
//   node [flags] runner.mjs kernels.wasm run_fib
// Prints "<milliseconds> <checksum>" for the best of a few runs after a warm-up;
// with "once" after the name it runs the export once and prints the checksum.
import { readFileSync } from 'node:fs';
const [file, name, mode] = process.argv.slice(2);
const { instance } = await WebAssembly.instantiate(readFileSync(file), {});
const f = instance.exports[name];
if (mode === 'once') {
  console.log(`${f()}`);
  process.exit(0);
}
f();
let best = Infinity, sum = 0;
for (let i = 0; i < 3; ++i) {
  const t0 = process.hrtime.bigint();
  sum = f();
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  best = Math.min(best, ms);
}
console.log(`${best} ${sum}`);
