// The photo the run sends: a JPEG as a camera held sideways writes it, with
// an EXIF block saying "rotate 90° clockwise to show" (orientation 6), GPS
// coordinates and a description holding the run's marker. The picture is
// red on its left half and blue on its right, so once shown upright it is
// red on top. ImageMagick (Debian's) draws and reads the pixels.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';

export const STORED = { width: 64, height: 32 };

// The GPS latitude as its three rationals (55° 45' 21.87"), the bytes the
// cleaned copy and every stored file must not hold.
export const LATITUDE = rationals([[55, 1], [45, 1], [2187, 100]]);
const LONGITUDE = rationals([[37, 1], [37, 1], [4321, 100]]);

function rationals(pairs) {
  const b = Buffer.alloc(8 * pairs.length);
  pairs.forEach(([n, d], i) => {
    b.writeUInt32LE(n, 8 * i);
    b.writeUInt32LE(d, 8 * i + 4);
  });
  return b;
}

// A little-endian TIFF IFD at `at` with `entries` [tag, type, count, value
// (a number, or a Buffer stored after the IFD when longer than 4 bytes)].
function ifd(entries, at, next = 0) {
  const head = Buffer.alloc(2 + 12 * entries.length + 4);
  const extra = [];
  let extraAt = at + head.length;
  head.writeUInt16LE(entries.length, 0);
  entries.forEach(([tag, type, count, value], i) => {
    const o = 2 + 12 * i;
    head.writeUInt16LE(tag, o);
    head.writeUInt16LE(type, o + 2);
    head.writeUInt32LE(count, o + 4);
    if (Buffer.isBuffer(value) && value.length > 4) {
      head.writeUInt32LE(extraAt, o + 8);
      extra.push(value);
      extraAt += value.length + (value.length % 2);
      if (value.length % 2) extra.push(Buffer.alloc(1));
    } else if (Buffer.isBuffer(value)) value.copy(head, o + 8);
    else if (type === 3) head.writeUInt16LE(value, o + 8);
    else head.writeUInt32LE(value, o + 8);
  });
  head.writeUInt32LE(next, head.length - 4);
  return Buffer.concat([head, ...extra]);
}

// The APP1 segment: Exif header, TIFF header, IFD0 (description,
// orientation, GPS pointer) and the GPS IFD.
function exifSegment(marker) {
  const description = Buffer.from(`Holiday ${marker}\0`, 'latin1');
  const ifd0Size = (entries) => 2 + 12 * entries + 4;
  const ifd0At = 8;
  const gpsAt = ifd0At + ifd0Size(3) + description.length + (description.length % 2);
  const ifd0 = ifd([[0x010e, 2, description.length, description], [0x0112, 3, 1, 6], [0x8825, 4, 1, gpsAt]], ifd0At);
  const gps = ifd([
    [0x0000, 1, 4, Buffer.from([2, 2, 0, 0])], [0x0001, 2, 2, Buffer.from('N\0')], [0x0002, 5, 3, LATITUDE],
    [0x0003, 2, 2, Buffer.from('E\0')], [0x0004, 5, 3, LONGITUDE],
  ], gpsAt);
  const tiff = Buffer.concat([Buffer.from('II*\0', 'latin1'), Buffer.from([8, 0, 0, 0]), ifd0, gps]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const len = Buffer.alloc(2);
  len.writeUInt16BE(body.length + 2);
  return Buffer.concat([Buffer.from([0xff, 0xe1]), len, body]);
}

// Writes the photo to `file`.
export function writePhoto(file, marker) {
  execFileSync('convert', ['-size', `${STORED.width}x${STORED.height}`, 'xc:#ff0000', '-fill', '#0000ff',
    '-draw', `rectangle ${STORED.width / 2},0 ${STORED.width - 1},${STORED.height - 1}`, '-strip', '-quality', '95', `jpeg:${file}`]);
  const plain = readFileSync(file);
  // After the JFIF segment, where cameras put it.
  const at = plain[3] === 0xe0 ? 4 + plain.readUInt16BE(4) : 2;
  writeFileSync(file, Buffer.concat([plain.subarray(0, at), exifSegment(marker), plain.subarray(at)]));
}

// Width, height and the colour at two points of a JPEG file.
export function looks(file) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file]).toString().trim().split(' ').map(Number);
  const at = (x, y) => execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).toString()
    .match(/\((\d+),(\d+),(\d+)/).slice(1).map(Number);
  return { w, h, top: at(Math.floor(w / 2), Math.floor(h / 4)), bottom: at(Math.floor(w / 2), Math.floor((3 * h) / 4)) };
}

// The JPEG segments before the image data, as [marker byte, contents].
export function segments(jpeg) {
  const out = [];
  let i = 2;
  while (i + 4 <= jpeg.length && jpeg[i] === 0xff) {
    const m = jpeg[i + 1];
    if (m === 0xda || m === 0xd9) break;
    const len = jpeg.readUInt16BE(i + 2);
    out.push([m, jpeg.subarray(i + 4, i + 2 + len)]);
    i += 2 + len;
  }
  return out;
}
