// The History page: the chosen transcript large, the others in a searchable list, and the aside
// that tells whether dictation is ready.
import { Check, ClipboardList, EyeOff, Search } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { cn } from '../lib/cn';
import { formatListTime, formatWhen, startOfToday } from '../lib/historyFormat';
import { latestLoader } from '../lib/latest';
import { saveSetting, settingsStore } from '../lib/stores';
import { useEvent } from '../lib/useEvent';
import { commands } from '../native/commands';
import { events } from '../native/events';
import { t } from '../native/i18n';
import type { HistoryEntry, HistoryStats } from '../native/types';
import { Button } from '../widgets/Button';
import { HistoryAside } from './HistoryAside';
import { TranscriptCard, insertReason } from './TranscriptCard';

export const LIST_LIMIT = 500;
export const SEARCH_DELAY_MS = 150;

export function HistoryPage() {
  const settings = settingsStore((s) => s.settings);
  const [query, setQuery] = useState('');
  const [rows, setRows] = useState<HistoryEntry[] | null>(null);
  // The search text the shown rows answer: until the answer for a cleared search comes, the rows
  // of the last search stay, and their emptiness is no reason for the empty state.
  const [rowsQuery, setRowsQuery] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [stats, setStats] = useState<HistoryStats | null>(null);
  const queryRef = useRef(query);
  queryRef.current = query;

  const loader = useMemo(
    () =>
      latestLoader(
        (q: string) => commands.history(q),
        (r: HistoryEntry[], q: string) => {
          if (!Array.isArray(r)) return;
          setRows(r);
          setRowsQuery(q);
        },
      ),
    [],
  );
  useEffect(() => () => loader.cancel(), [loader]);
  useEffect(() => {
    loader.request(query, query === '' ? 0 : SEARCH_DELAY_MS);
  }, [query, loader]);

  const loadStats = useCallback(() => {
    commands.historyStats(startOfToday()).then(setStats, () => {});
  }, []);
  useEffect(loadStats, [loadStats]);
  useEvent(
    events.historyChanged,
    useCallback(() => {
      loader.request(queryRef.current, 0);
      loadStats();
    }, [loader, loadStats]),
  );

  return (
    <div className="flex h-full min-h-0">
      <section className="min-w-0 flex-1 overflow-y-auto px-8 pt-6 pb-8" data-testid="history-main">
        {rows !== null && settings !== null && (
          <HistoryList
            rows={rows}
            rowsQuery={rowsQuery}
            query={query}
            setQuery={setQuery}
            selected={selected}
            setSelected={setSelected}
            incognito={settings.incognito === true}
            saving={settings.historySave !== false}
          />
        )}
      </section>
      <HistoryAside stats={stats} />
    </div>
  );
}

function Banner({ incognito, saving }: { incognito: boolean; saving: boolean }) {
  if (!incognito && saving) return null;
  const [text, button, action] = incognito
    ? [t('history.incognitoOn'), t('history.turnOff'), () => saveSetting('incognito', false)]
    : [t('history.savingOff'), t('history.turnOn'), () => saveSetting('history_save', true)];
  return (
    <div className="mb-4 flex items-center gap-3 rounded-md bg-tint-yellow px-4 py-2.5" role="note">
      <EyeOff size={16} className="shrink-0 text-yellow-line" />
      <span className="flex-1">{text}</span>
      <Button onClick={() => void action()}>{button}</Button>
    </div>
  );
}

function HistoryList(props: {
  rows: HistoryEntry[];
  rowsQuery: string;
  query: string;
  setQuery: (q: string) => void;
  selected: string | null;
  setSelected: (id: string) => void;
  incognito: boolean;
  saving: boolean;
}) {
  const { rows, query } = props;
  const banner = <Banner incognito={props.incognito} saving={props.saving} />;
  const chosen = rows.find((r) => r.id === props.selected) ?? rows[0];
  const others = useMemo(() => rows.filter((r) => r !== chosen), [rows, chosen]);
  if (rows.length === 0 && query === '' && props.rowsQuery === '') {
    return (
      <>
        {banner}
        <div className="mx-auto mt-24 max-w-[360px] text-center">
          <div className="text-[15px] font-semibold">{t('history.emptyTitle')}</div>
          <div className="mt-1.5 text-muted">{t('history.emptyBody')}</div>
        </div>
      </>
    );
  }
  const heading =
    chosen && (query === '' && chosen === rows[0] ? t('history.lastDictation') : formatWhen(chosen.createdAt));
  return (
    <>
      {banner}
      {chosen && (
        <>
          <div className="mb-2 text-[11px] font-bold tracking-wider text-faint uppercase">{heading}</div>
          <TranscriptCard key={chosen.id} entry={chosen} />
        </>
      )}
      <div className="mt-6 mb-1 flex items-center gap-3">
        {others.length > 0 && (
          <div className="text-[11px] font-bold tracking-wider text-faint uppercase">{t('history.earlier')}</div>
        )}
        <label className="ml-auto flex h-8 w-[260px] items-center gap-2 rounded-md bg-raised px-2.5 outline-yellow-line focus-within:outline-2">
          <Search size={14} className="shrink-0 text-faint" />
          <input
            type="search"
            aria-label={t('history.search')}
            placeholder={t('history.search')}
            value={query}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => props.setQuery(e.target.value)}
            className="min-w-0 flex-1 bg-transparent text-text outline-none placeholder:text-faint"
          />
        </label>
      </div>
      {rows.length === 0 && query !== '' && (
        <div className="mt-4 text-muted" data-testid="no-match">
          {t('history.noMatch', { query })}
        </div>
      )}
      <EarlierRows rows={others} onChoose={props.setSelected} />
      {query === '' && rows.length >= LIST_LIMIT && (
        <div className="mt-3 text-[12px] text-faint">{t('history.newest', { count: LIST_LIMIT })}</div>
      )}
    </>
  );
}

// The list does not depend on the search text, so typing redraws only the search box.
const EarlierRows = memo(function EarlierRows({
  rows,
  onChoose,
}: {
  rows: HistoryEntry[];
  onChoose: (id: string) => void;
}) {
  return (
    <ul className="m-0 list-none p-0">
      {rows.map((r) => (
        <li key={r.id}>
          <button
            type="button"
            onClick={() => onChoose(r.id)}
            className="flex h-[42px] w-full items-center gap-3 border-b border-line text-left"
          >
            <span className="w-[84px] shrink-0 text-[12px] text-muted tabular-nums">{formatListTime(r.createdAt)}</span>
            {/* The text and the app name share the free width 2 : 1, the app name up to 110 px. */}
            <span className="min-w-0 flex-[2_1_0%] truncate">{r.finalText}</span>
            <span className="max-w-[110px] min-w-0 flex-[1_1_0%] truncate text-[12px] text-faint">
              {r.appName ?? t('history.unknownApp')}
            </span>
            <InsertIcon result={r.insertResult} />
          </button>
        </li>
      ))}
    </ul>
  );
});

export function InsertIcon({ result }: { result: string }) {
  if (result === 'inserted') {
    return (
      <span role="img" aria-label={t('history.inserted')} className="flex w-5 shrink-0 justify-center text-muted">
        <Check size={16} />
      </span>
    );
  }
  const label = t('history.copiedInstead', { reason: insertReason(result) });
  return (
    <span role="img" aria-label={label} title={label} className={cn('flex w-5 shrink-0 justify-center text-note')}>
      <ClipboardList size={16} />
    </span>
  );
}
