import { describe, expect, it } from 'vitest';
import { i18n, languageName, t } from '../../src/native/i18n';
import type { PillState } from '../../src/native/types';
import { pillContent, timerText } from '../../src/pill/content';

const show = (s: PillState) =>
  pillContent(
    s,
    t,
    (k) => i18n.exists(k),
    (c) => languageName(c),
  );

describe('pill content', () => {
  it.each<[PillState, object | null]>([
    [{ kind: 'idle' }, null],
    [{ kind: 'bogus' }, null],
    [{ kind: 'starting' }, { icon: 'level-idle', main: 'Starting the microphone', timer: true }],
    [{ kind: 'listening' }, { icon: 'level-live', main: 'Listening', timer: true }],
    [{ kind: 'transcribing' }, { icon: 'spinner', main: 'Transcribing', timer: false }],
    [{ kind: 'cleaning' }, { icon: 'sparkles', main: 'Cleaning up' }],
    [
      { kind: 'inserted', app: 'Notepad' },
      { main: 'Inserted', detail: 'into Notepad', second: undefined },
    ],
    [
      { kind: 'inserted', app: '', uncleaned: true },
      { detail: undefined, second: "Cleanup didn't work, so this is as spoken" },
    ],
    [{ kind: 'inserted', app: 'Notepad', micLost: true, uncleaned: true }, { second: 'Microphone disconnected' }],
    [
      { kind: 'copied', reason: 'admin' },
      { main: 'Copied. Press Ctrl+V', second: "Admin windows can't receive text" },
    ],
    [{ kind: 'copied', reason: 'weird', micLost: true }, { second: 'Microphone disconnected' }],
    [{ kind: 'copied', reason: 'weird' }, { second: undefined }],
    [
      { kind: 'nothing', micLost: true },
      { icon: 'mic-off', main: 'Microphone disconnected', second: undefined },
    ],
    [{ kind: 'nothing' }, { main: "Didn't catch that" }],
    [{ kind: 'cancelled' }, { icon: 'cross', main: 'Cancelled' }],
    [
      { kind: 'language', code: 'auto' },
      { icon: 'globe', main: 'Detect automatically' },
    ],
    [{ kind: 'language', code: 'qq' }, { main: 'qq' }],
    [
      { kind: 'error', code: 'mic_denied' },
      { icon: 'alert', main: 'Microphone access is off', second: 'Click to open sound settings' },
    ],
    [
      { kind: 'error', code: 'no_model' },
      { main: 'No speech model yet', second: 'Click to open Settings' },
    ],
    [
      { kind: 'error', code: 'no_mic' },
      { main: 'No microphone found', second: undefined },
    ],
  ])('%j', (state, expected) => {
    const got = show(state);
    if (expected === null) expect(got).toBeNull();
    else for (const [k, v] of Object.entries(expected)) expect(got![k as keyof typeof got]).toEqual(v);
  });

  it.each([
    [0, '0:00'],
    [7.2, '0:07'],
    [59.9, '0:59'],
    [60, '1:00'],
    [65, '1:05'],
    [720, '12:00'],
    [-3, '0:00'],
    [Number.NaN, '0:00'],
  ])('timer of %s seconds is %s', (s, text) => {
    expect(timerText(s)).toBe(text);
  });
});
