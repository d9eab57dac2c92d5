// Screenshots of the run, named by step, each checked not to be blank: a
// picture of one flat colour (or nearly so) means the window showed
// nothing, which fails the step that took it.
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { readPng } from '../web/png.mjs';

// The share of the picture's most common colour, and how many colours it has.
export function colourSpread(png) {
  const img = readPng(png);
  const counts = new Map();
  for (let y = 0; y < img.height; y += 2) {
    for (let x = 0; x < img.width; x += 2) {
      const c = img.hex(x, y);
      counts.set(c, (counts.get(c) || 0) + 1);
    }
  }
  let total = 0;
  let top = 0;
  for (const n of counts.values()) {
    total += n;
    top = Math.max(top, n);
  }
  return { colours: counts.size, topShare: total ? top / total : 1 };
}

export function isBlank(png) {
  const { colours, topShare } = colourSpread(png);
  return colours < 16 || topShare > 0.995;
}

export class Shots {
  constructor(folder) {
    this.folder = folder;
    mkdirSync(folder, { recursive: true });
    this.taken = [];
  }

  // Takes `page`'s picture as NAME.png; a blank one is an error.
  async take(page, name) {
    const png = await page.screenshot({ timeout: 15000 });
    const file = join(this.folder, `${name}.png`);
    writeFileSync(file, png);
    this.taken.push(file);
    if (isBlank(png)) throw new Error(`the screenshot ${name}.png is blank`);
    return file;
  }

  // Checks every picture taken again from its file.
  blankFiles() {
    return this.taken.filter((f) => isBlank(readFileSync(f)));
  }
}
