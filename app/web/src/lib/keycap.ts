// Geometry of a drawn keyboard key, and the caps of a hotkey.
import type { Hotkey } from '../native/types';

export interface KeycapGeometry {
  width: number;
  inset: number; // face inset left and right
  top: number; // face inset at the top
  drop: number; // how much lower the face sits than the cap
  fontPx: number;
  small: boolean;
}

export function keycapGeometry(label: string, h: number): KeycapGeometry {
  const small = h < 50;
  const n = Array.from(label).length;
  const f = small ? 0.24 : 0.3;
  const width = Math.round(Math.max(1.15 * h, n * h * f + 0.6 * h));
  const inset = (5 * h) / 72;
  return { width, inset, top: 0.4 * inset, drop: (7 * h) / 72 + 0.6 * inset, fontPx: small ? 12 : 21, small };
}

/** An octagon over w × h with the corners cut at 27 % of the height, as an SVG points list. */
export function octagon(x: number, y: number, w: number, h: number): string {
  const c = 0.27 * h;
  const pts = [
    [x + c, y],
    [x + w - c, y],
    [x + w, y + c],
    [x + w, y + h - c],
    [x + w - c, y + h],
    [x + c, y + h],
    [x, y + h - c],
    [x, y + c],
  ];
  return pts.map(([a, b]) => `${a.toFixed(2)},${b.toFixed(2)}`).join(' ');
}

const MOD_KEYS: Record<string, string> = {
  ctrl: 'ctrl',
  alt: 'alt',
  shift: 'shift',
  rctrl: 'rctrl',
  ralt: 'ralt',
  rshift: 'rshift',
  win: 'win',
};

/** The caps of a hotkey: its modifiers in stored order (as text keys of "keys."), then the key name. */
export function hotkeyCaps(hotkey: Hotkey | null | undefined): { mod?: string; text?: string }[] {
  if (!hotkey) return [{ mod: 'ctrl' }, { mod: 'win' }];
  const caps: { mod?: string; text?: string }[] = hotkey.mods.map((m) => (MOD_KEYS[m] ? { mod: m } : { text: m }));
  if (hotkey.keyName) caps.push({ text: hotkey.keyName });
  return caps;
}
