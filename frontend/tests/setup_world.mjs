// A world for one setup-page test: zarvek-serve running a real Installer (--setup or --uninstall) over a
// temporary home, with the built launcher as the file to install and every wait shortened.

import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import os from 'node:os';
import readline from 'node:readline';
import { bins } from './world.mjs';

// The launcher file the wizard installs: --launcher EXE on the runner's command line.
const launcherArg = process.argv.indexOf('--launcher');
const launcherExe = launcherArg >= 0 ? process.argv[launcherArg + 1] : process.env.ZARVEK_LAUNCHER || '';

const LAUNCHER_LOCK = 'zarvek-project-launcher-5b7e1c';

function startPrinting(exe, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(exe + ' printed no address: ' + err)), 10000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve([child, line.trim()]);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(exe + ' ended with ' + code + ': ' + err));
    });
  });
}

export class SetupWorld {
  // options: mode ("install" or "uninstall"), pace (ms per step), launcherWait (ms), pickAnswer (a folder
  // the picker answers with, relative to the home), noPayload, before (async (world) => {...} run before
  // the wizard starts, to prepare the home).
  static async make(name, options = {}) {
    const w = new SetupWorld();
    w.name = name;
    w.children = [];
    w.dir = await fs.mkdtemp(path.join(os.tmpdir(), 'zarvek-setup-page-'));
    w.home = path.join(w.dir, 'home');
    w.tmp = path.join(w.dir, 'tmp');
    w.run = path.join(w.dir, 'run');
    for (const d of [w.home, w.tmp, w.run, path.join(w.home, 'Desktop')]) await fs.mkdir(d, { recursive: true });
    w.dataDir = path.join(w.home, '.config', 'ZarvekLauncher');
    w.installDir = path.join(w.home, '.local', 'share', 'Programs', 'ZARVEK PROJECT');
    w.exe = path.join(w.installDir, 'ZarvekLauncher');
    w.options = options;
    if (options.before) await options.before(w);
    await w.startWizard(options.mode || 'install', options);
    return w;
  }

  env() {
    const env = { ...process.env, HOME: this.home, TMPDIR: this.tmp, XDG_RUNTIME_DIR: this.run };
    for (const k of Object.keys(env)) {
      if (k.startsWith('XDG_') && k !== 'XDG_RUNTIME_DIR') delete env[k];
    }
    return env;
  }

  async startWizard(mode, o = {}) {
    const args = [mode === 'uninstall' ? '--uninstall' : '--setup', '--port', '0',
      '--pace-ms', String(o.pace ?? 120), '--launcher-wait-ms', String(o.launcherWait ?? 60),
      '--removal-wait-ms', '1'];
    if (!o.noPayload) args.push('--payload', launcherExe);
    if (o.pickAnswer) args.push('--pick-answer', path.join(this.home, o.pickAnswer));
    const [child, url] = await startPrinting(bins.serve, args, this.env());
    this.children.push(child);
    this.wizard = child;
    this.url = url;
  }

  // Resolves with the exit code once the wizard's process has ended by itself, or rejects after ms.
  ended(ms = 10000) {
    const child = this.wizard;
    if (child.exitCode !== null) return Promise.resolve(child.exitCode);
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error('the wizard did not end')), ms);
      child.once('exit', (code) => {
        clearTimeout(t);
        resolve(code);
      });
    });
  }

  running() {
    return this.wizard.exitCode === null && this.wizard.signalCode === null;
  }

  async state() {
    const reply = await fetch(this.url + 'api/setup/state', { cache: 'no-store' });
    return reply.json();
  }

  async act(query) {
    const reply = await fetch(this.url + 'api/setup/do?' + query, { method: 'POST', headers: { 'X-Zarvek': '1' } });
    return reply.json();
  }

  async until(test, what, ms = 15000) {
    const end = Date.now() + ms;
    let s = null;
    while (Date.now() < end) {
      s = await this.state();
      if (test(s)) return s;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error('timed out waiting for ' + what + '; last step ' + (s && s.step));
  }

  // A running launcher as the wizard sees one: a process holding the launcher's lock until released.
  async holdLauncherLock() {
    const file = path.join(this.run, LAUNCHER_LOCK + '.lock');
    // One process holds it, so ending that process releases it.
    const child = spawn('sh', ['-c', 'exec 9>"$1" && flock 9 && exec sleep 60', 'sh', file], { stdio: 'ignore' });
    this.children.push(child);
    const end = Date.now() + 10000;
    // Held once a non-blocking attempt of our own fails.
    for (;;) {
      const probe = spawn('flock', ['--nonblock', '--shared', file, 'true'], { stdio: 'ignore' });
      const code = await new Promise((r) => probe.once('exit', r));
      if (code !== 0) break;
      if (Date.now() > end) throw new Error('the lock was not taken');
      await new Promise((r) => setTimeout(r, 10));
    }
    return async () => {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGKILL');
      await ended;
    };
  }

  async exists(p) {
    return fs.access(p).then(() => true, () => false);
  }

  async stop() {
    for (const c of this.children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        const ended = new Promise((r) => c.once('exit', r));
        c.kill('SIGTERM');
        const t = setTimeout(() => c.kill('SIGKILL'), 3000);
        await ended;
        clearTimeout(t);
      }
    }
    await fs.rm(this.dir, { recursive: true, force: true }).catch(() => {});
  }
}

// Installs the launcher into the world's home through a wizard of its own, as a player did before.
export async function installFirst(world) {
  const before = world.wizard;
  await world.startWizard('install', { pace: 1 });
  await world.act('a=set_opt&k=launch&v=0');
  await world.act('a=start');
  await world.until((s) => s.step === 'done', 'the first install');
  await world.act('a=finish');
  await world.ended();
  world.wizard = before;
}
