'use strict';
// Fills in the form example's page in headless Chromium, submits it and
// checks the answer page as the browser shows it.
//   node form.js URL       (CHROMIUM names the browser; SCREENSHOT, when
//                           set, is where a picture of the answer goes)
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

const NAME = '<b>x</b>';
// The browser sends the line break of a textarea as CR LF.
const COMMENT = '&=+%\n two  spaces ';

async function main() {
  const url = process.argv[2];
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
    const page = await browser.newPage();
    const first = await page.goto(url);
    assert.equal(first.status(), 200, 'the form page');

    await page.fill('input[type="text"][name="name"]', NAME);
    await page.fill('textarea[name="comment"]', COMMENT);
    await page.check('input[type="checkbox"][name="topping"][value="cheese"]');
    await page.check('input[type="checkbox"][name="topping"][value="olives"]');
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST'),
      page.click('#send'),
    ]);
    assert.equal(answer.status(), 200, 'the answer to the submitted form');
    assert.equal(answer.headers()['content-type'], 'text/html; charset=utf-8');
    await page.waitForSelector('#pairs');

    const shown = await page.$$eval('#pairs li', (items) => items.map((li) => {
      const value = li.querySelector('.value');
      return {
        key: li.querySelector('.key').textContent,
        text: value.textContent,
        html: value.innerHTML,
        invalid: value.classList.contains('invalid'),
        elements: Array.from(value.querySelectorAll('*'), (e) => e.tagName),
      };
    }));
    if (process.env.SCREENSHOT) {
      await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
    }
    const fields = shown.filter((p) => ['name', 'comment', 'topping'].includes(p.key));
    const plain = (key, text) => ({ key, text, html: text, invalid: false, elements: [] });
    assert.deepEqual(fields, [
      // The markup arrives as text: no <b> element on the page.
      { key: 'name', text: NAME, html: '&lt;b&gt;x&lt;/b&gt;', invalid: false, elements: [] },
      // CR LF becomes one <br/> followed by the line feed; the spaces stay.
      { key: 'comment', text: '&=+%\n two  spaces ', html: '&amp;=+%<br>\n two  spaces ',
        invalid: false, elements: ['BR'] },
      plain('topping', 'cheese'),
      plain('topping', 'olives'),
    ]);
    console.log('the browser shows every field as submitted');
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
