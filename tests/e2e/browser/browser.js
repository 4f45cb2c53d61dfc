'use strict';
// What the browser scripts share: the system's Chromium started headless
// for one run, and how a run ends.
const { chromium } = require('playwright-core');

// Starts the Chromium that CHROMIUM names, hands it to `use` and closes it
// again, whether `use` succeeds or throws.
async function withBrowser(use) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM,
    headless: true,
    // Chromium's sandbox cannot start as root; elsewhere it stays on.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run'],
    timeout: 60000,
  });
  try {
    return await use(browser);
  } finally {
    await browser.close();
  }
}

// Runs `main`; whatever it throws is printed and ends the process with
// status 1.
function run(main) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}

module.exports = { withBrowser, run };
