import { describe, expect, it } from 'vitest';
import { installPageGuards, isBlockedKey } from '../../src/native/guards';

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey', boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe('page guards', () => {
  it.each([
    [key('F5'), true],
    [key('F3'), true],
    [key('F7'), true],
    [key('f', { ctrlKey: true }), true],
    [key('P', { ctrlKey: true, shiftKey: true }), true],
    [key('r', { metaKey: true }), true],
    [key('+', { ctrlKey: true, shiftKey: true }), true],
    [key('-', { ctrlKey: true }), true],
    [key('0', { ctrlKey: true }), true],
    [key('I', { ctrlKey: true, shiftKey: true }), true],
    [key('C', { ctrlKey: true, shiftKey: true }), true],
    [key('c', { ctrlKey: true }), false],
    [key('v', { ctrlKey: true }), false],
    [key('a', { ctrlKey: true }), false],
    [key('z', { ctrlKey: true }), false],
    [key('i', { ctrlKey: true }), false],
    [key('f'), false],
    [key('F4'), false],
    [key('Enter'), false],
  ])('%j blocked: %s', (k, blocked) => {
    expect(isBlockedKey(k)).toBe(blocked);
  });

  it('suppresses keys before any element sees them, menus outside fields, zoom and drops', () => {
    document.body.innerHTML =
      '<input id="field"><div id="plain"><img id="pic" src="data:,"><a id="link" href="#">x</a></div><div contenteditable="true" id="edit"></div>';
    installPageGuards();
    let reached = 0;
    document.getElementById('field')!.addEventListener('keydown', () => reached++);
    const fire = (target: Element, ev: Event) => {
      target.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    const field = document.getElementById('field')!;
    expect(
      fire(field, new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true })),
    ).toBe(true);
    expect(reached).toBe(0);
    expect(
      fire(field, new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, bubbles: true, cancelable: true })),
    ).toBe(false);
    expect(reached).toBe(1);

    const menu = () => new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    expect(fire(field, menu())).toBe(false);
    expect(fire(document.getElementById('edit')!, menu())).toBe(false);
    expect(fire(document.getElementById('plain')!, menu())).toBe(true);

    const zoom = new WheelEvent('wheel', { ctrlKey: true, bubbles: true, cancelable: true });
    // The test DOM does not take modifier keys from a wheel event's init.
    if (!zoom.ctrlKey) Object.defineProperty(zoom, 'ctrlKey', { value: true });
    expect(fire(document.body, zoom)).toBe(true);
    expect(fire(document.body, new WheelEvent('wheel', { bubbles: true, cancelable: true }))).toBe(false);

    const drag = () => new Event('dragstart', { bubbles: true, cancelable: true });
    expect(fire(document.getElementById('pic')!, drag())).toBe(true);
    expect(fire(document.getElementById('link')!, drag())).toBe(true);
    expect(fire(document.getElementById('plain')!, drag())).toBe(false);
    expect(fire(document.body, new Event('drop', { bubbles: true, cancelable: true }))).toBe(true);
    expect(fire(document.body, new Event('dragover', { bubbles: true, cancelable: true }))).toBe(true);
  });
});
