// The case table's expected answers, from JavaScript's own RegExp: for each
// case and sample, every match of a global search with its groups' spans in
// UTF-16 units (null for a group that took no part), or that the pattern is
// refused. Run as: node oracle.mjs cases.json out.json
import { readFileSync, writeFileSync } from "node:fs";

const [casesPath, outPath] = process.argv.slice(2);
const cases = JSON.parse(readFileSync(casesPath, "utf8"));
const answers = cases.map(({ p, f, s }) => {
  let re;
  try {
    re = new RegExp(p, (f ?? "") + "gd");
  } catch {
    return { error: true };
  }
  const lines = s.map((sample) =>
    [...sample.matchAll(re)].map((m) => ({
      i: m.indices.map((span) => span ?? null),
      n: Object.fromEntries(Object.entries(m.indices.groups ?? {}).map(([k, v]) => [k, v ?? null])),
    })),
  );
  return { lines };
});
writeFileSync(outPath, JSON.stringify(answers));
