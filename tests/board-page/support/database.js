// A scratch hospital database on the project's private MariaDB server (or the fault server's),
// with the demo schema, and rows written the way the desk writes them.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import mariadb from 'mariadb';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
let counter = 0;

// Connection facts from an env file of scripts/db-start ("export KEY=value" lines), or from
// this process's environment when no file is given.
export function serverFacts(envFile) {
  const values = { ...process.env };
  if (envFile) {
    for (const line of fs.readFileSync(envFile, 'utf8').split('\n')) {
      const match = /^export (\w+)=(.*)$/.exec(line);
      if (match) values[match[1]] = match[2];
    }
  }
  const facts = {
    host: values.VARNEL_DB_HOST || '127.0.0.1',
    port: Number(values.VARNEL_DB_PORT),
    rootPassword: values.VARNEL_DB_ROOT_PASSWORD,
    user: values.VARNEL_DB_USER,
    password: values.VARNEL_DB_PASSWORD,
  };
  if (!facts.port || !facts.rootPassword || !facts.user) {
    throw new Error('No database server: run scripts/db-start and source its env file');
  }
  return facts;
}

function schemaStatements() {
  const text = fs.readFileSync(path.join(sourceDir, 'demo/schema.sql'), 'utf8');
  return text
    .split(';\n')
    .map((statement) => statement.split('\n').filter((line) => !line.trim().startsWith('--')).join('\n'))
    .filter((body) => body.trim());
}

export class ScratchDatabase {
  // The name fits the application user's grant (vt_%) and says whose it is.
  constructor(facts) {
    this.facts = facts;
    this.name = `vt_board_page_${process.pid}_${counter++}_${Math.floor(Math.random() * 1e5)}`;
    this.root = null;
    this.visits = 0;
  }

  async connect() {
    this.root = await mariadb.createConnection({
      host: this.facts.host,
      port: this.facts.port,
      user: 'root',
      password: this.facts.rootPassword,
      charset: 'utf8mb4',
      connectTimeout: 20000,
    });
    // A database restart ends the session; the next statement says so, after reconnect() none.
    this.root.on('error', () => {});
    await this.root.query(`USE \`${this.name}\``);
  }

  static async create(facts) {
    const db = new ScratchDatabase(facts);
    const setup = await mariadb.createConnection({
      host: facts.host, port: facts.port, user: 'root', password: facts.rootPassword,
      charset: 'utf8mb4', connectTimeout: 20000,
    });
    try {
      await setup.query(
        `CREATE DATABASE \`${db.name}\` CHARACTER SET tis620 COLLATE tis620_thai_ci`);
      await setup.query(`USE \`${db.name}\``);
      for (const statement of schemaStatements()) await setup.query(statement);
    } finally {
      await setup.end();
    }
    await db.connect();
    return db;
  }

  // After the database server was restarted under it.
  async reconnect() {
    try {
      await this.root?.end();
    } catch {
      // the old session died with the server
    }
    await this.connect();
  }

  async drop() {
    try {
      await this.root.query(`DROP DATABASE IF EXISTS \`${this.name}\``);
    } finally {
      await this.root.end();
    }
  }

  // A patient with a visit, registered now or on daysAgo at time ("HH:MM:SS"); returns
  // {hn, vn, oqueue}.
  async addVisit({ pname = 'นาย', fname, lname, oqueue, daysAgo = 0, time }) {
    this.visits += 1;
    const hn = String(this.visits).padStart(9, '0');
    const vn = '6801' + String(this.visits).padStart(9, '0');
    const queue = oqueue ?? this.visits;
    await this.root.query('INSERT INTO patient (hn, pname, fname, lname) VALUES (?, ?, ?, ?)',
      [hn, pname, fname, lname]);
    await this.root.query(
      `INSERT INTO ovst (vn, hn, vstdate, vsttime, oqueue)
       VALUES (?, ?, CURDATE() - INTERVAL ? DAY, ${time === undefined ? 'CURTIME()' : '?'}, ?)`,
      [vn, hn, daysAgo, ...(time === undefined ? [] : [time]), queue]);
    return { hn, vn, oqueue: queue };
  }

  // One announcement, as the desk logs it; resolves with the new id once committed. calledAt
  // ("YYYY-MM-DD HH:MM:SS") or ago (seconds) writes it as called earlier, as a desk's backlog.
  async addCall(visit, { point, said = 'number', desk = 'desk-1', calledAt, ago } = {}) {
    const number = said === 'number' ? String(visit.oqueue) : null;
    const values = [desk, point, said, number, visit.vn, visit.hn];
    let when = 'NOW(3)';
    if (calledAt !== undefined) {
      when = '?';
      values.unshift(calledAt);
    } else if (ago !== undefined) {
      when = 'NOW(3) - INTERVAL ? SECOND';
      values.unshift(ago);
    }
    const result = await this.root.query(
      `INSERT INTO varnel_call (called_at, desk, service_point, said, queue_number, vn, hn)
       VALUES (${when}, ?, ?, ?, ?, ?, ?)`, values);
    return Number(result.insertId);
  }
}
