// Dates and durations as the History page shows them, always with the locale "en", in the
// user's local time.
import { TEXT_LANGUAGE, t } from '../native/i18n';

/** Today's local midnight as ISO-8601 UTC text with milliseconds. */
export function startOfToday(now: Date = new Date()): string {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return midnight.toISOString();
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Formatters are costly to make: one of each for the page's life, made when first needed (a
// history without entries needs no dates on the page's first drawing).
const once = <T>(make: () => T) => {
  let made: T | undefined;
  return () => (made ??= make());
};
const timeFormat = once(() => new Intl.DateTimeFormat(TEXT_LANGUAGE, { hour: 'numeric', minute: '2-digit' }));
const dayFormat = once(() => new Intl.DateTimeFormat(TEXT_LANGUAGE, { month: 'short', day: 'numeric' }));
const dateFormat = once(() => new Intl.DateTimeFormat(TEXT_LANGUAGE, { dateStyle: 'medium' }));
const countFormat = once(() => new Intl.NumberFormat(TEXT_LANGUAGE));

function timeText(d: Date): string {
  return timeFormat().format(d);
}

/** Today: the time; yesterday: "Yesterday"; this year: month and day; else the medium date. */
export function formatListTime(timestamp: string, now: Date = new Date()): string {
  const d = new Date(timestamp);
  if (Number.isNaN(d.getTime())) return '';
  if (sameLocalDay(d, now)) return timeText(d);
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameLocalDay(d, yesterday)) return t('history.yesterday');
  if (d.getFullYear() === now.getFullYear()) {
    return dayFormat().format(d);
  }
  return dateFormat().format(d);
}

/** The time alone when the list shows just that, else the list text, ", " and the time. */
export function formatWhen(timestamp: string, now: Date = new Date()): string {
  const d = new Date(timestamp);
  if (Number.isNaN(d.getTime())) return '';
  const time = timeText(d);
  const list = formatListTime(timestamp, now);
  return list === time ? time : `${list}, ${time}`;
}

/** m:ss, at least 0:01. */
export function formatDuration(ms: number): string {
  const seconds = Math.max(1, Math.round((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** Whole numbers with the "en" thousands separators. */
export function formatCount(n: number): string {
  return countFormat().format(n);
}
