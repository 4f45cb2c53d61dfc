'use strict';
// Types text in several languages into the form example's page in headless
// Chromium and submits it: each value must come back on the result page
// exactly as typed, escaped where it holds markup characters, and the next
// visit greets the visitor by the remembered name.
//   node utf8.js URL       (CHROMIUM names the browser)
const assert = require('node:assert/strict');
const { withBrowser, run } = require('./browser');

// Letters of two, three and four bytes in UTF-8, alone and mixed with the
// markup characters.
const TEXTS = [
  'Zoë',
  '€ 5',
  '日本語',
  '😀',
  '<b>Zoë</b> & \'€ 5\' "日本語" 😀',
];

// The value of a field as the page shows it.
async function shown(page, key) {
  const items = await page.$$eval('#pairs li', (lis) => lis.map((li) => {
    const value = li.querySelector('.value');
    return {
      key: li.querySelector('.key').textContent,
      text: value.textContent,
      invalid: value.classList.contains('invalid'),
      elements: value.querySelectorAll('*').length,
    };
  }));
  return items.filter((item) => item.key === key);
}

async function main() {
  const url = process.argv[2];
  await withBrowser(async (browser) => {
    const page = await browser.newPage();
    for (const text of TEXTS) {
      const first = await page.goto(url);
      assert.equal(first.status(), 200, 'the form page');
      await page.fill('input[type="text"][name="name"]', text);
      await page.fill('textarea[name="comment"]', text);
      const [answer] = await Promise.all([
        page.waitForResponse((r) => r.request().method() === 'POST'),
        page.click('#send'),
      ]);
      // Browsers send UTF-8 escapes: the program redirects to the result page.
      assert.equal(answer.status(), 303, 'the answer to ' + text);
      await page.waitForSelector('#pairs');
      for (const key of ['name', 'comment']) {
        assert.deepEqual(await shown(page, key),
                         [{ key, text, invalid: false, elements: 0 }],
                         key + ' for ' + text);
      }
      console.log('shown as typed: ' + text);
    }
    // The last name typed is remembered and greeted as text.
    await page.goto(url);
    const welcome = await page.$eval('#welcome .name', (e) => ({
      text: e.textContent, elements: e.querySelectorAll('*').length }));
    assert.deepEqual(welcome, { text: TEXTS[TEXTS.length - 1], elements: 0 });
    assert.equal(await page.inputValue('input[type="text"][name="name"]'),
                 TEXTS[TEXTS.length - 1]);
    console.log('the form greets the visitor by the remembered name');
  });
}

run(main);
