// Rules of the Settings tabs: the cleanup address as stored, the model choices, the microphone
// choices, hotkey equality, and one hotkey capture at a time.
import { describe, expect, it } from 'vitest';
import { micOptions } from '../../src/main/settings/GeneralSpeechPage';
import { addressToSave, modelOptions } from '../../src/main/settings/cleanupLogic';
import { captureStore, endCapture, sameHotkey, startCapture } from '../../src/widgets/hotkeyCapture';

describe('cleanup address', () => {
  it.each([
    ['  http://10.0.0.5:11434///  ', 'http://127.0.0.1:11434', 'http://10.0.0.5:11434'],
    ['http://127.0.0.1:11434/', 'http://127.0.0.1:11434', null], // unchanged
    ['   ', 'http://127.0.0.1:11434', null], // empty saves nothing
    ['///', '', null],
    ['localhost:1234/v1', '', 'localhost:1234/v1'], // the native side refuses it with a message
  ])('%j over %j saves %j', (typed, stored, saved) => {
    expect(addressToSave(typed, stored)).toBe(saved);
  });
});

describe('cleanup model choices', () => {
  it('offers "choose" only without a stored model and keeps an unlisted stored one', () => {
    expect(modelOptions(['a', 'b'], null, 'Choose')).toEqual([
      { value: '', label: 'Choose' },
      { value: 'a', label: 'a' },
      { value: 'b', label: 'b' },
    ]);
    expect(modelOptions(['a'], 'gone', 'Choose').map((o) => o.value)).toEqual(['a', 'gone']);
    expect(modelOptions(['a'], 'a', 'Choose').map((o) => o.value)).toEqual(['a']);
  });
});

describe('microphone choices', () => {
  it('keep device names as reported, trim only the labels, and add a stored device not plugged in', () => {
    const missing = (n: string) => `${n} (not connected)`;
    expect(micOptions([' USB '], ' Old ', 'Default', missing)).toEqual([
      { value: '', label: 'Default' },
      { value: ' USB ', label: 'USB' },
      { value: ' Old ', label: 'Old (not connected)' },
    ]);
    // A stored name matches a device only exactly, as the native lookup does.
    expect(micOptions(['USB '], 'USB ', 'Default', missing)).toHaveLength(2);
    expect(micOptions(['USB '], 'USB', 'Default', missing).at(-1)).toEqual({
      value: 'USB',
      label: 'USB (not connected)',
    });
  });
});

describe('hotkeys', () => {
  it('are equal with the same key and modifiers in any order', () => {
    const a = { mods: ['alt', 'shift'], key: 86, keyName: 'V' };
    expect(sameHotkey(a, { mods: ['shift', 'alt'], key: 86, keyName: 'V' })).toBe(true);
    expect(sameHotkey(a, { mods: ['shift'], key: 86, keyName: 'V' })).toBe(false);
    expect(sameHotkey(a, { mods: ['alt', 'shift'], key: 87, keyName: 'W' })).toBe(false);
    expect(sameHotkey(a, null)).toBe(false);
  });

  // Pins the fault where two rows captured at once and saved one combination into both.
  it('capture one row at a time: starting one ends the other', () => {
    startCapture('hotkey');
    startCapture('paste_hotkey');
    expect(captureStore.getState().owner).toBe('paste_hotkey');
    endCapture('hotkey'); // a row that no longer captures changes nothing
    expect(captureStore.getState().owner).toBe('paste_hotkey');
    endCapture('paste_hotkey');
    expect(captureStore.getState().owner).toBeNull();
  });
});
