// Test-only checks of the menu test (page-menu.sh), run by the test page opened as index.html?menu:
// a field and a paragraph at fixed places (selftest.css) for the driver's right-clicks and keys, what
// the field holds after the menu's cut and a paste, and the page's own reload, which the window
// refuses. A reload would start this page again, telling the driver "ready" a second time.
import { driver, report as send, until } from '/steps.js';

const field = document.createElement('textarea');
field.id = 'menu-field';
const text = document.createElement('p');
text.id = 'menu-text';
text.textContent = '고를 수 있는 글';
document.body.append(field, text);
const written = '잘라서 붙일 글';

async function run() {
  const report = {};
  const step = await driver();
  // 1. A right-click on the page; then, in the field, F5, Ctrl+R and Ctrl+Shift+R and a "k" after
  // them: the keys that came before it have been handled once it is there.
  await step('ready');
  report.keys = await until(() => field.value === 'k');
  // 2. A right-click in the field, its text selected; the menu's first item (cut).
  field.value = written;
  field.focus();
  field.select();
  await step('keys');
  report.cut = await until(() => field.value === '');
  // 3. A paste with the keyboard into the emptied field: the cut text was on the clipboard.
  field.focus();
  await step('cut');
  report.pasted = await until(() => field.value === written);
  report.field = field.value;
  // 4. A right-click on the selected paragraph.
  field.blur();
  getSelection().selectAllChildren(text);
  report.selected = getSelection().toString();
  await step('pasted');
  // 5. The page's own reload; the driver waits until the window has refused it.
  location.reload();
  await step('reloading');
  return report;
}

send(run);
