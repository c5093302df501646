// A world for one browser test: a project site (zarvek-devsite) with a signed game on 127.0.0.1, a
// zarvek-serve configured for it by the release tool, the launcher's folders in a temporary folder,
// and a page of the shared Chromium looking at it.

import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs/promises';
import fsSync from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import readline from 'node:readline';

const run = promisify(execFile);

export const bins = {
  serve: process.env.ZARVEK_SERVE || '',
  devsite: process.env.ZARVEK_DEVSITE || '',
  publish: process.env.ZARVEK_PUBLISH || '',
  // The game side's stand-ins: SA-MP servers, the game and Wine.
  fakesamp: process.env.ZARVEK_FAKESAMP || '',
  fakegame: process.env.ZARVEK_FAKEGAME || '',
  fakewine: process.env.ZARVEK_FAKEWINE || '',
};
export const hasGameSide = () => !!(bins.fakesamp && bins.fakegame && bins.fakewine);

// Every process a world starts carries its mark in the environment, and so does whatever those start
// (a relaunched launcher, Wine's stand-in, the game): programs started detached leave our process tree
// and session, but never the environment they were given. The mark begins with this runner's process id.
export const markVariable = 'ZARVEK_TEST_WORLD';
let worldsMade = 0;

// The processes whose environment holds the variable with a value that `wanted` accepts.
function marked(wanted) {
  const found = [];
  for (const id of fsSync.readdirSync('/proc')) {
    if (!/^\d+$/.test(id) || Number(id) === process.pid) continue;
    let env = '';
    try {
      env = fsSync.readFileSync(`/proc/${id}/environ`, 'latin1');
    } catch {
      continue; // gone, or not ours to read
    }
    for (const entry of env.split('\0')) {
      if (entry.startsWith(markVariable + '=') && wanted(entry.slice(markVariable.length + 1))) {
        found.push(Number(id));
        break;
      }
    }
  }
  return found;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
};
const signal = (pid, name) => {
  try {
    process.kill(pid, name);
  } catch {
    // already gone
  }
};

// Ends every process that carries one of the marks: SIGTERM, then SIGKILL after `graceMs`; again until
// none is left, since an ending launcher may still start one more.
export async function endMarked(wanted, graceMs = 3000) {
  for (let round = 0; round < 10; round++) {
    const pids = marked(wanted);
    if (!pids.length) return;
    for (const pid of pids) signal(pid, 'SIGTERM');
    const end = Date.now() + graceMs;
    while (Date.now() < end && pids.some(alive)) await new Promise((r) => setTimeout(r, 20));
    for (const pid of pids.filter(alive)) signal(pid, 'SIGKILL');
  }
}

// The runner may end without reaching a world's stop: an uncaught error, Ctrl-C, or the test's time
// limit killing it with its process tree. A small watcher, let go by its starting shell so that it is no
// longer in our tree, holds the other end of a socket from us (not its input: node closes a child's input
// when the child, here that shell, ends); when the socket closes we are gone, and it kills what carries
// this runner's marks.
let reaper = null;
function startReaper() {
  if (reaper) return;
  const script = '(\n' +
    '  cat <&3 >/dev/null\n' +
    '  for round in 1 2 3; do\n' +
    '    for e in /proc/[0-9]*/environ; do\n' +
    '      if grep -qsaz "^$1=$2:" "$e"; then\n' +
    '        p=${e#/proc/}; kill -KILL "${p%/environ}" 2>/dev/null\n' +
    '      fi\n' +
    '    done\n' +
    '    sleep 0.2\n' +
    '  done\n' +
    ') &\n';
  reaper = spawn('/bin/sh', ['-c', script, 'reaper', markVariable, String(process.pid)],
    { detached: true, stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  reaper.unref();
  reaper.stdio[3].unref();
  reaper.stdio[3].on('error', () => {});
}

// Starts a program that prints its address on its first line (or `count` lines); resolves to
// [child, firstLine, allLines].
function startPrinting(exe, args, env, count = 1) {
  return new Promise((resolve, reject) => {
    const child = spawn(exe, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(exe + ' printed no address: ' + err)), 10000);
    const got = [];
    lines.on('line', (line) => {
      got.push(line.trim());
      if (got.length === count) {
        clearTimeout(timer);
        resolve([child, got[0], got]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(exe + ' ended with ' + code + ': ' + err));
    });
  });
}

export const defaultConfig = (site) => ({
  project: 'ZARVEK PROJECT',
  slogan: 'Город, где каждый пишет свою историю. Заходи — тебя уже ждут.',
  servers: [
    { name: 'Zarvek Role Play #1', host: '127.0.0.1', port: 9, tag: 'RP' },
    { name: 'Zarvek Role Play #2 — Новый город', host: '127.0.0.1', port: 11, tag: 'NEW' },
    { name: 'Zarvek Role Play #3' },
  ],
  links: { site: site, forum: site + 'forum', vk: site + 'vk', telegram: site + 'tg', youtube: site + 'yt' },
  news: [],
});

export class World {
  constructor(name) {
    this.name = name;
    this.children = [];
    this.mark = `${process.pid}:${++worldsMade}`;
  }

  // options: files (map of game path to content), version, rules (devsite rules), installed (this copy is
  // the registered one), config (function of
  // the site's address returning the document, or an object merged into the default), settings (a
  // settings.json to start with), launcherVersion, offerUpdate ({version, required, notes}), serveArgs
  // (more words for the launcher's command line).
  static async make(name, options = {}) {
    const w = new World(name);
    startReaper();
    try {
      await w.setUp(options);
    } catch (e) {
      await w.stop();
      throw e;
    }
    return w;
  }

  async setUp(o) {
    this.dir = await fs.mkdtemp(path.join(os.tmpdir(), 'zarvek-page-'));
    const site = path.join(this.dir, 'site');
    const launcherDir = path.join(site, 'launcher');
    const game = path.join(this.dir, 'game-src');
    await fs.mkdir(launcherDir, { recursive: true });
    await fs.mkdir(path.join(this.dir, 'home'), { recursive: true });
    await fs.mkdir(path.join(this.dir, 'data'), { recursive: true });
    const files = o.files || {
      'gta_sa.exe': 'MZ game',
      'data/main.cfg': 'конфигурация',
      'models/gta3.img': Buffer.alloc(2_000_000, 7),
      'models/car.dff': Buffer.alloc(300_000, 3),
    };
    for (const [rel, content] of Object.entries(files)) {
      const p = path.join(game, rel);
      await fs.mkdir(path.dirname(p), { recursive: true });
      await fs.writeFile(p, content);
    }
    this.key = path.join(this.dir, 'site-key.pem');
    const keygen = await run(bins.publish, ['keygen', '--out', this.key]);
    this.pubkey = keygen.stdout.trim();
    await run(bins.publish, ['manifest', '--key', this.key, '--game', game, '--version', o.version || '1.0.0',
      '--exe', 'gta_sa.exe', '--process', 'gta_sa.exe', '--nick', 'registry',
      ...['-c', '-h', '{host}', '-p', '{port}', '-n', '{nick}'].flatMap((a) => ['--arg', a]), '--out', launcherDir]);

    const siteArgs = ['--root', site, '--port', '0'];
    if (o.rules) {
      const rulesFile = path.join(this.dir, 'rules.json');
      await fs.writeFile(rulesFile, JSON.stringify(o.rules));
      siteArgs.push('--rules', rulesFile);
    }
    const [siteChild, siteURL] = await startPrinting(bins.devsite, siteArgs, this.marked());
    this.children.push(siteChild);
    this.siteChild = siteChild;
    this.site = siteURL;
    const base = defaultConfig(siteURL);
    // SA-MP servers that answer: their ports replace those of the default rows, in order.
    this.sampPorts = [];
    if (o.samp) {
      const sampFile = path.join(this.dir, 'samp.json');
      await fs.writeFile(sampFile, JSON.stringify(o.samp));
      const [samp, , lines] = await startPrinting(bins.fakesamp, ['--config', sampFile], this.marked(), o.samp.length);
      this.children.push(samp);
      this.sampPorts = lines.map((l) => Number(l.slice(l.lastIndexOf(':') + 1)));
      this.sampPorts.forEach((port, i) => {
        if (base.servers[i]) base.servers[i].port = port;
      });
    }
    const config = typeof o.config === 'function' ? o.config(siteURL, base) : { ...base, ...(o.config || {}) };
    await fs.writeFile(path.join(launcherDir, 'config.json'), JSON.stringify(config, null, 2));

    const version = o.launcherVersion || '1.1.0';
    this.exe = path.join(this.dir, 'bin', 'zarvek-serve');
    await fs.mkdir(path.dirname(this.exe), { recursive: true });
    await fs.copyFile(bins.serve, this.exe);
    await fs.chmod(this.exe, 0o755);
    await run(bins.publish, ['defaults', '--exe', this.exe, '--version', version, '--config-url',
      siteURL + 'launcher/config.json', '--pubkey', this.pubkey, '--no-setup']);
    if (o.offerUpdate) {
      const next = path.join(launcherDir, 'ZarvekLauncher-next');
      this.nextExe = next;
      await fs.copyFile(bins.serve, next);
      await run(bins.publish, ['defaults', '--exe', next, '--version', o.offerUpdate.version, '--config-url',
        siteURL + 'launcher/config.json', '--pubkey', this.pubkey, '--no-setup']);
      const args = ['launcher', '--key', this.key, '--exe', next, '--version', o.offerUpdate.version,
        '--url', 'ZarvekLauncher-next', '--out', path.join(launcherDir, 'launcher.json')];
      if (o.offerUpdate.notes) args.push('--notes', o.offerUpdate.notes);
      if (o.offerUpdate.required) args.push('--required');
      await run(bins.publish, args);
    }
    this.dataDir = path.join(this.dir, 'data', 'ZarvekLauncher');
    this.userFiles = path.join(this.dir, 'user-files');
    this.gameDir = path.join(this.dir, 'game');
    if (o.settings) {
      // A written settings file has seen this version's news unless the test says otherwise.
      o.settings = { seen_version: version, ...o.settings };
      if (o.settings.game_dir === '__GAME__') o.settings.game_dir = this.gameDir;
      await fs.mkdir(this.dataDir, { recursive: true });
      await fs.writeFile(path.join(this.dataDir, 'settings.json'), JSON.stringify(o.settings, null, 2));
    }
    if (o.userFiles) await o.userFiles(this.userFiles);
    if (o.installed) {
      // The installer's registration, in the registry's stand-in, names this copy as the installed one.
      const key = path.join(this.dir, 'home', '.local', 'state', 'zarvek-registry', 'HKEY_CURRENT_USER', 'Software',
        'Microsoft', 'Windows', 'CurrentVersion', 'Uninstall', 'ZarvekProjectLauncher');
      await fs.mkdir(key, { recursive: true });
      await fs.writeFile(path.join(key, 'values.json'), JSON.stringify({
        text: { InstallLocation: path.dirname(this.exe), DisplayIcon: this.exe, DisplayVersion: version },
        number: {},
      }));
    }
    // The desktop's opener stands in as a script that notes what the launcher asked it to open.
    const fakeBin = path.join(this.dir, 'fake-bin');
    await fs.mkdir(fakeBin, { recursive: true });
    this.openedFile = path.join(this.dir, 'opened.txt');
    await fs.writeFile(path.join(fakeBin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$ZARVEK_OPENED"\n');
    await fs.chmod(path.join(fakeBin, 'xdg-open'), 0o755);
    // The game is a Windows program: Wine's stand-in runs the fake game for it.
    if (hasGameSide()) {
      await fs.copyFile(bins.fakewine, path.join(fakeBin, 'wine'));
      await fs.chmod(path.join(fakeBin, 'wine'), 0o755);
      await fs.copyFile(bins.fakegame, path.join(fakeBin, 'fakegame'));
      await fs.chmod(path.join(fakeBin, 'fakegame'), 0o755);
    }
    this.fakeBin = fakeBin;
    const [serve, url] = await startPrinting(this.exe, ['--port', '0', '--data-dir', this.dataDir,
      '--user-files-dir', this.userFiles, ...(o.serveArgs || [])], {
      HOME: path.join(this.dir, 'home'),
      XDG_CONFIG_HOME: path.join(this.dir, 'data'),
      XDG_DATA_HOME: path.join(this.dir, 'home', '.local', 'share'),
      PATH: fakeBin + ':' + process.env.PATH,
      ZARVEK_OPENED: this.openedFile,
      ...(o.env || {}),
      ...this.marked(),
    });
    this.children.push(serve);
    this.url = url;
  }

  // The environment entry that marks a process as this world's.
  marked() {
    return { [markVariable]: this.mark };
  }

  // Tells the fake game in the installed folder how long to run; returns the file it records its start in.
  // The fake game, once started, runs until `endGame` (or two minutes), so a slow machine still sees it run.
  async prepareGame() {
    const record = path.join(this.dir, 'game-started.txt');
    await fs.mkdir(this.gameDir, { recursive: true });
    await fs.rm(this.gameEndFile(), { force: true });
    await fs.writeFile(path.join(this.gameDir, 'fakegame.txt'), record + '\n120000\n' + this.gameEndFile() + '\n');
    return record;
  }

  gameEndFile() {
    return path.join(this.dir, 'end-game');
  }

  // Ends the game once the launcher's watcher has seen it run: a game gone before the first look would be
  // one that never showed up, which the watcher waits far longer for.
  async endGame(ms = 15000) {
    const log = path.join(this.dataDir, 'launcher.log');
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const text = await fs.readFile(log, 'utf8').catch(() => '');
      if (text.includes('игра появилась в списке процессов')) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    await fs.writeFile(this.gameEndFile(), '');
  }

  // What the launcher asked the desktop to open, in order.
  async opened() {
    const text = await fs.readFile(this.openedFile, 'utf8').catch(() => '');
    return text.split('\n').filter(Boolean);
  }

  async waitOpened(n, ms = 5000) {
    const end = Date.now() + ms;
    let got = await this.opened();
    while (got.length < n && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 20));
      got = await this.opened();
    }
    return got;
  }

  async state() {
    const reply = await fetch(this.url + 'api/state', { cache: 'no-store' });
    return reply.json();
  }

  // Polls the state document until `test` holds; returns the last document.
  async until(test, what, ms = 15000) {
    const end = Date.now() + ms;
    let s = null;
    while (Date.now() < end) {
      s = await this.state();
      if (test(s)) return s;
      await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error('timed out waiting for ' + what + '; last phase ' + (s && s.phase));
  }

  // The site goes away at once, as a lost connection does: its open connections break, new ones are
  // refused.
  async cutSite() {
    const ended = new Promise((r) => this.siteChild.once('exit', r));
    this.siteChild.kill('SIGKILL');
    await ended;
  }

  // Lets every answer that a "stall" rule holds go on.
  releaseStalls() {
    this.siteChild.kill('SIGUSR1');
  }

  // Launchers started by a launcher (the new copy after a self-update): processes of this world's
  // executable that are not its children.
  async startedByTheLauncher() {
    const own = new Set(this.children.map((c) => c.pid));
    const found = [];
    for (const id of await fs.readdir('/proc')) {
      if (!/^\d+$/.test(id) || own.has(Number(id))) continue;
      const exe = await fs.readlink(`/proc/${id}/exe`).catch(() => '');
      if (exe === this.exe) found.push(Number(id));
    }
    return found;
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
    // Then whatever they started, detached or not: a relaunched launcher, the game, Wine's stand-in.
    await endMarked((v) => v === this.mark);
    if (this.dir) await fs.rm(this.dir, { recursive: true, force: true }).catch(() => {});
  }
}
