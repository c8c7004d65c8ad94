// Debian's Chromium, headless, driven by playwright-core. The flags keep it from reaching out
// to the network on its own (a closed network refuses those connections many at a time).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const executablePath = process.env.VARNEL_CHROMIUM || '/usr/bin/chromium';

const quietFlags = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// A browser with a fresh profile of its own, removed when it closes. autoplay: sound may play
// without a click, as on the kiosk's command line; otherwise the browser's own rule holds.
export async function launchBrowser({ autoplay = false } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-board-chromium-'));
  const args = [...quietFlags];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args,
    viewport: { width: 1920, height: 1080 },
  });
  const close = context.close.bind(context);
  context.close = async () => {
    try {
      await close();
    } finally {
      fs.rmSync(profile, { recursive: true, force: true });
    }
  };
  return context;
}
