// What the tests' camera reads from a page's QR picture: the QR code's text
// alone, though zbarimg may also see a one-dimensional code in its pattern.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { readQR } from '../qrframe.mjs';

test('a link address whose picture also looks like a Codabar code reads as the address alone', (t) => {
  // Asked for every kind of code, zbarimg reads this picture as the
  // address and a Codabar "D5-A".
  const address =
    'https://127.0.0.1:20610/l#ZLL2:Kk29RYrk9ZdEmbgDgItcx6Z7GnjyPTEEgiOjfhNHSyPLSApjFK1g7rCGX2yABzGP-3Mj9yOVxB2TwmTB86' +
    'jzNTeyN-wIkg1m0sBpzMA9BBceuCVpkzvv91uAbBTGQUzdjnKpmpO4Nns4g7wRutHRbfEtVIQuesrTDv6zCv5OBX32NxsOEahmG7rf7vk';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-qr-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const png = path.join(dir, 'qr.png');
  // Drawn as the pages draw a link code: level L, 10-pixel modules, a
  // four-module quiet zone.
  execFileSync('qrencode', ['-8', '-l', 'L', '-s', '10', '-m', '4', '-o', png, address]);
  assert.equal(readQR(png), address);
});
