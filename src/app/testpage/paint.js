// Test-only checks of the painting test (window-paints.sh), run by the test page opened as
// index.html?paint: after the driver has typed into the field, a box at a fixed place (selftest.css)
// changes its colour at each step, while a spinner turns as the page's waiting mark does; the driver
// reads the box's colour off the screen.
import { driver, report as send } from '/steps.js';

const box = document.createElement('div');
box.id = 'paint-box';
const spinner = document.createElement('div');
spinner.id = 'paint-spinner';
document.body.append(box, spinner);

const field = document.createElement('textarea');
field.id = 'paint-field';
document.body.append(field);

async function run() {
  const step = await driver();
  field.focus();
  await step('ready');
  for (const colour of ['red', 'green', 'blue']) {
    box.className = colour;
    await step(colour);
  }
  return { typed: field.value };
}

send(run);
