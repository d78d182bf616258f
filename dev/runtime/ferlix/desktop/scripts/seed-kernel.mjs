// Development seed script: accepts --phase=local|community, reads FERLIX_SEED
// and reports what it would prepare. Exits 0 on success.
import process from 'node:process';

const phaseArg = process.argv.slice(2).find((arg) => arg.startsWith('--phase='));
const phase = phaseArg ? phaseArg.slice('--phase='.length) : '';
if (phase !== 'local' && phase !== 'community') {
  console.error(`seed-kernel: unknown phase "${phase}" (expected --phase=local or --phase=community)`);
  process.exit(2);
}
const recipe = process.env.FERLIX_SEED ?? '';
if (recipe === '') {
  console.error('seed-kernel: FERLIX_SEED is not set');
  process.exit(3);
}
console.log(`seed-kernel: phase ${phase}, recipe ${recipe}, in ${process.cwd()}`);
