// The real board server, varnel-board from the build tree, on a free loopback port, with a
// settings file of its own. It can be stopped and started again on the same port.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export function buildDir() {
  const dir = process.env.VARNEL_BUILD_DIR;
  if (!dir) throw new Error('VARNEL_BUILD_DIR is not set: the build tree holding varnel-board');
  return dir;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.unref();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class BoardServer {
  // facts: the database server; board: the [BOARD] keys beyond listen; stats: a statistics
  // listener of its own as well.
  constructor(facts, database, board = {}, { stats = false } = {}) {
    this.facts = facts;
    this.database = database;
    this.board = board;
    this.stats = stats;
    this.statsPort = 0;
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-board-page-'));
    this.settings = path.join(this.folder, 'board.ini');
    this.log = path.join(this.folder, 'board.log');
    this.child = null;
    this.port = 0;
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  get statsUrl() {
    return `http://127.0.0.1:${this.statsPort}`;
  }

  writeSettings() {
    const stored = execFileSync(
      path.join(buildDir(), 'tools/encrypt-password/encrypt-password'), [this.facts.password],
      { encoding: 'utf8' }).trim();
    const lines = [
      '[SECURITY]',
      `host_tavix=${this.facts.host}`,
      `user_tavix=${this.facts.user}`,
      `db_tavix=${this.database}`,
      `password_tavix=${stored}`,
      `port_tavix=${this.facts.port}`,
      '[BOARD]',
      `listen=127.0.0.1:${this.port}`,
      ...Object.entries(this.board).map(([key, value]) => `${key}=${value}`),
      ...(this.stats ? ['[STATS]', `listen=127.0.0.1:${this.statsPort}`] : []),
    ];
    fs.writeFileSync(this.settings, lines.join('\n') + '\n');
  }

  async start() {
    if (!this.port) {
      this.port = await freePort();
      if (this.stats) this.statsPort = await freePort();
      this.writeSettings();
    }
    const out = fs.openSync(this.log, 'a');
    this.child = spawn(path.join(buildDir(), 'varnel-board'), ['--settings', this.settings],
      { stdio: ['ignore', out, out] });
    fs.closeSync(out);
    const child = this.child;
    child.exited = new Promise((resolve) => child.on('exit', resolve));
    for (let i = 0; i < 200; i++) {
      if (child.exitCode !== null) break;
      try {
        const response = await fetch(`${this.url}/health`);
        // The statistics listener may open a moment after the board's.
        if (response.ok && (!this.stats || (await fetch(`${this.statsUrl}/stats`)).status)) return;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    throw new Error(`varnel-board did not answer on ${this.url}:\n${this.readLog()}`);
  }

  async stop() {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    child.kill('SIGTERM');
    const stopped = await Promise.race([child.exited.then(() => true), sleep(10000)]);
    if (!stopped) {
      child.kill('SIGKILL');
      await child.exited;
    }
  }

  async restart() {
    await this.stop();
    await this.start();
  }

  async health() {
    return (await fetch(`${this.url}/health`)).json();
  }

  readLog() {
    try {
      return fs.readFileSync(this.log, 'utf8');
    } catch {
      return '';
    }
  }

  async dispose() {
    await this.stop();
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}
