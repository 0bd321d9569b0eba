// Times one kernel export under Node's WebAssembly engine:
//   node [flags] runner.mjs kernels.wasm run_fib
// Prints "<milliseconds> <checksum>" for the best of a few runs after a warm-up;
// with "once" after the name it runs the export once and prints the checksum;
// with "median", the median of three runs after the warm-up instead of the best.
import { readFileSync } from 'node:fs';
const [file, name, mode] = process.argv.slice(2);
const { instance } = await WebAssembly.instantiate(readFileSync(file), {});
const f = instance.exports[name];
if (mode === 'once') {
  console.log(`${f()}`);
  process.exit(0);
}
f();
let sum = 0;
const times = [];
for (let i = 0; i < 3; ++i) {
  const t0 = process.hrtime.bigint();
  sum = f();
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
times.sort((a, b) => a - b);
console.log(`${mode === 'median' ? times[1] : times[0]} ${sum}`);
