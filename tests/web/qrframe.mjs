// QR pictures as a camera would see them, for the scanner page: qrencode
// (Debian's "qrencode") makes the code, and the frames become a Y4M file
// that chromium plays as its fake camera
// (--use-file-for-fake-video-capture). And what a camera reads from a
// page's QR picture: zbarimg's text of it.
//
//   const m = qrModules('ZL1:abc');                 // text, byte mode
//   const m2 = qrModules(Buffer.from(...), 'L');    // raw bytes, level L
//   fs.writeFileSync(file, y4m([m, m, m2], 640));   // one frame per entry; null = a blank frame
//   const address = readQR('qr.png');               // the text of the QR codes in a PNG file
import { execFileSync } from 'node:child_process';

// The code's dark modules, rows of booleans, without its quiet zone.
export function qrModules(data, level = 'M') {
  const out = execFileSync('qrencode', ['-8', '-l', level, '-m', '0', '-t', 'ASCII', '-o', '-'], {
    input: typeof data === 'string' ? Buffer.from(data, 'utf8') : data,
  }).toString('latin1');
  return out
    .split('\n')
    .filter((line) => line.length > 0)
    .map((line) => Array.from({ length: line.length / 2 }, (_, i) => line[2 * i] === '#'));
}

// A 4:2:0 Y4M stream of square frames `size` pixels wide, 5 a second, each
// code drawn black on white in the middle with at least a four-module
// quiet zone.
export function y4m(frames, size) {
  const header = Buffer.from(`YUV4MPEG2 W${size} H${size} F5:1 Ip A1:1 C420jpeg\n`, 'latin1');
  const chroma = Buffer.alloc(2 * (size / 2) * (size / 2), 128);
  const parts = [header];
  for (const modules of frames) {
    const luma = Buffer.alloc(size * size, 235);
    if (modules) {
      const n = modules.length;
      const px = Math.floor(size / (n + 8));
      if (px < 2) throw new Error(`a ${n}-module code does not fit ${size} px`);
      const off = Math.floor((size - n * px) / 2);
      for (let y = 0; y < n * px; y++) {
        for (let x = 0; x < n * px; x++) {
          if (modules[Math.floor(y / px)][Math.floor(x / px)]) luma[(off + y) * size + off + x] = 16;
        }
      }
    }
    parts.push(Buffer.from('FRAME\n', 'latin1'), luma, chroma);
  }
  return Buffer.concat(parts);
}

// The text of the QR codes zbarimg reads in the picture `file`, one a line
// (an error when it reads none). Asked for QR codes only: in a QR pattern it may also see a
// one-dimensional code.
export function readQR(file) {
  return execFileSync('zbarimg', ['--quiet', '--raw', '-Sdisable', '-Sqrcode.enable', file]).toString().trim();
}
