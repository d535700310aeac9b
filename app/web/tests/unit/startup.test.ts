import { describe, expect, it, vi } from 'vitest';
import { showMainAtStart } from '../../src/main/startup';

const ok =
  <T>(v: T) =>
  () =>
    Promise.resolve(v);
const fail = () => Promise.reject('failed: database is locked');

describe('main window at start', () => {
  it.each([
    ['setup done, not started hidden', ok({ setupDone: true }), ok(false), true, true],
    ['setup done, started hidden', ok({ setupDone: true }), ok(true), false, true],
    ['setup done, start_hidden fails', ok({ setupDone: true }), fail, true, true],
    ['setup not done', ok({ setupDone: false }), ok(false), false, false],
    ['settings fail', fail, ok(true), true, false],
  ])('%s', async (_name, settings, startHidden, shown, askedHidden) => {
    const show = vi.fn(() => Promise.resolve(null));
    const hidden = vi.fn(startHidden);
    const result = await showMainAtStart({ settings: settings as never, startHidden: hidden, show });
    expect(result).toBe(shown);
    expect(show).toHaveBeenCalledTimes(shown ? 1 : 0);
    expect(hidden).toHaveBeenCalledTimes(askedHidden ? 1 : 0);
  });

  it('does not throw when showing itself is refused', async () => {
    const show = vi.fn(() => Promise.reject('not allowed'));
    await expect(showMainAtStart({ settings: fail, startHidden: ok(false), show })).resolves.toBe(true);
  });
});
