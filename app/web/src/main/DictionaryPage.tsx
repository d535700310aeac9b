// The Dictionary page: words to spell right and replacement rules, in two tabs, each searchable
// and edited in place. The list changes only through dictionary-changed.
import { ArrowRight, Pencil, Plus, Search, X } from 'lucide-react';
import {
  memo,
  useCallback,
  useEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
} from 'react';
import { useCharLimit } from '../lib/charLimit';
import { cn } from '../lib/cn';
import {
  FIELD_MAX_CHARS,
  limitChars,
  matches,
  ruleEditNeedsSave,
  searchKey,
  splitEntries,
  wordEditNeedsSave,
} from '../lib/dictionaryLogic';
import { showError } from '../lib/stores';
import { useEvent } from '../lib/useEvent';
import { commands } from '../native/commands';
import { events } from '../native/events';
import { t } from '../native/i18n';
import type { DictionaryEntry, DictionaryResult } from '../native/types';
import { Button } from '../widgets/Button';
import { PageTitle } from '../widgets/PageTitle';

/** Waits for a command; a failure is shown as a danger toast. Resolves whether it worked. */
export async function runAndReport(call: Promise<unknown>): Promise<boolean> {
  try {
    await call;
    return true;
  } catch (error) {
    showError(error);
    return false;
  }
}

type Tab = 'words' | 'replacements';

export function DictionaryPage() {
  const [tab, setTab] = useState<Tab>('words');
  const [data, setData] = useState<DictionaryResult | null>(null);
  const [search, setSearch] = useState('');
  const load = useCallback(() => {
    commands.dictionary().then((d) => {
      if (d && Array.isArray(d.entries)) setData(d);
    }, showError);
  }, []);
  useEffect(load, [load]);
  useEvent(events.dictionaryChanged, load);

  const { words, rules } = splitEntries(data?.entries ?? []);
  const key = searchKey(search);
  return (
    <div className="flex h-full min-h-0 flex-col">
      <PageTitle text={t('dictionaryPage.title')} />
      <p className="mt-1 mb-4 px-8 text-faint">{t('dictionaryPage.intro')}</p>
      <div className="mx-8 flex items-end gap-6 border-b border-line" role="tablist">
        {(['words', 'replacements'] as Tab[]).map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={cn('relative pb-2.5', tab === id ? 'font-semibold text-text' : 'text-muted')}
          >
            {t(`dictionaryPage.${id}`)}{' '}
            <span className="text-[12px] font-normal text-faint">{(id === 'words' ? words : rules).length}</span>
            {tab === id && (
              <span className="absolute bottom-0 left-1/2 h-[3px] w-[18px] -translate-x-1/2 rounded bg-yellow-line" />
            )}
          </button>
        ))}
        <label className="mb-2 ml-auto flex h-8 w-[240px] items-center gap-2 rounded-md bg-raised px-2.5 outline-yellow-line focus-within:outline-2">
          <Search size={14} className="shrink-0 text-faint" />
          <input
            type="search"
            aria-label={t('dictionaryPage.search')}
            placeholder={t('dictionaryPage.search')}
            value={search}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                setSearch('');
              }
            }}
            className="min-w-0 flex-1 bg-transparent text-text outline-none placeholder:text-faint"
          />
        </label>
      </div>
      {data && (
        <div className="min-h-0 flex-1 overflow-y-auto px-8 pb-8">
          <div className="max-w-[860px]">
            {tab === 'words' ? (
              <WordsTab
                words={words}
                shown={words.filter((e) => matches(e, key))}
                query={search.trim()}
                whisperWords={data.whisperWords}
              />
            ) : (
              <RulesTab rules={rules} shown={rules.filter((e) => matches(e, key))} query={search.trim()} />
            )}
          </div>
        </div>
      )}
    </div>
  );
}

function Field(props: {
  value: string;
  onChange: (v: string) => void;
  label: string;
  placeholder?: string;
  autoFocus?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  className?: string;
}) {
  const ref = useCharLimit(FIELD_MAX_CHARS, props.inputRef);
  return (
    <input
      ref={ref}
      type="text"
      aria-label={props.label}
      placeholder={props.placeholder}
      value={props.value}
      spellCheck={false}
      autoComplete="off"
      autoFocus={props.autoFocus}
      // Typing and pasting are held to the limit before they happen; this cuts only text that
      // arrives another way (an input method's composition).
      onChange={(e) => props.onChange(limitChars(e.target.value))}
      className={cn('h-8 min-w-0 rounded-md bg-raised px-3 text-text placeholder:text-faint', props.className)}
    />
  );
}

/**
 * The open row editors of a tab, by entry id. Each editor keeps its own text and its own save:
 * opening another row leaves a pending save alone, its answer closes only its own editor, and a
 * failed save leaves that editor open with what was typed (the toast says why).
 */
function useEditors<D>() {
  const [drafts, setDrafts] = useState<Record<string, D>>({});
  const latest = useRef(drafts);
  latest.current = drafts;
  const saving = useRef(new Set<string>());
  const close = useCallback((id: string) => {
    setDrafts((d) => {
      if (!(id in d)) return d;
      const rest = { ...d };
      delete rest[id];
      return rest;
    });
  }, []);
  const open = useCallback((id: string, draft: D) => setDrafts((d) => (id in d ? d : { ...d, [id]: draft })), []);
  const change = useCallback((id: string, draft: D) => setDrafts((d) => ({ ...d, [id]: draft })), []);
  /** Saves one editor's text: `send` is none when nothing needs sending (the editor just closes). */
  const save = useCallback(
    async (id: string, draft: D, send: (() => Promise<unknown>) | null) => {
      if (saving.current.has(id)) return;
      if (!send) {
        close(id);
        return;
      }
      saving.current.add(id);
      const done = await runAndReport(send());
      saving.current.delete(id);
      // Text typed into this editor while its save was on the way is not thrown away.
      if (done && latest.current[id] === draft) close(id);
    },
    [close],
  );
  return { drafts, open, change, close, save };
}

/** Enter saves, Escape cancels, and the focus leaving the row (not moving inside it) saves. */
function EditRow(props: { onSave: () => void; onCancel: () => void; children: ReactNode }) {
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      props.onSave();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      props.onCancel();
    }
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) props.onSave();
  };
  return (
    <div
      className="flex min-h-11 items-center gap-2 border-b border-line bg-raised/40 px-2"
      onKeyDown={onKeyDown}
      onBlur={onBlur}
      data-testid="edit-row"
    >
      {props.children}
    </div>
  );
}

function RowButtons({ term, onEdit, onDelete }: { term: string; onEdit: () => void; onDelete: () => void }) {
  return (
    <span className="flex shrink-0 gap-1">
      <button
        type="button"
        aria-label={t('dictionaryPage.edit', { term })}
        title={t('dictionaryPage.edit', { term })}
        onClick={onEdit}
        className="flex h-7 w-7 items-center justify-center rounded text-faint hover:bg-raised"
      >
        <Pencil size={14} />
      </button>
      <button
        type="button"
        aria-label={t('dictionaryPage.delete', { term })}
        title={t('dictionaryPage.delete', { term })}
        onClick={onDelete}
        className="flex h-7 w-7 items-center justify-center rounded text-faint hover:bg-raised hover:text-danger"
      >
        <X size={14} />
      </button>
    </span>
  );
}

function EmptyOrNoMatch({ total, query, empty }: { total: number; query: string; empty: string }) {
  return <div className="py-6 text-muted">{total === 0 ? empty : t('dictionaryPage.nothingMatches', { query })}</div>;
}

function WordsTab(props: { words: DictionaryEntry[]; shown: DictionaryEntry[]; query: string; whisperWords: number }) {
  const [text, setText] = useState('');
  const addRef = useRef<HTMLInputElement>(null);
  const blank = text.trim() === '';
  const add = async () => {
    if (!blank && (await runAndReport(commands.dictionaryAdd(text, null)))) setText('');
    addRef.current?.focus();
  };
  const editors = useEditors<string>();
  const { open } = editors;
  const startEdit = useCallback((w: DictionaryEntry) => open(w.id, w.term), [open]);
  const save = (id: string, term: string) => {
    const stored = props.words.find((w) => w.id === id);
    const needed = stored !== undefined && wordEditNeedsSave(stored, term);
    void editors.save(id, term, needed ? () => commands.dictionaryUpdate(id, term, null) : null);
  };
  const count = props.words.length;
  return (
    <>
      <div
        className="mt-4 mb-2 flex items-center gap-2"
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void add();
          }
        }}
      >
        <span className="relative flex flex-1 items-center">
          <Plus size={14} className="pointer-events-none absolute left-2.5 text-faint" />
          <Field
            inputRef={addRef}
            value={text}
            onChange={setText}
            label={t('dictionaryPage.addWord')}
            placeholder={t('dictionaryPage.addWord')}
            className="w-full pl-8"
          />
        </span>
        <Button primary disabled={blank} onClick={() => void add()}>
          {t('dictionaryPage.add')}
        </Button>
      </div>
      {props.shown.length === 0 ? (
        <EmptyOrNoMatch total={count} query={props.query} empty={t('dictionaryPage.wordsEmpty')} />
      ) : (
        <ul className="m-0 list-none p-0">
          {props.shown.map((w) => {
            const term = editors.drafts[w.id];
            return term !== undefined ? (
              <li key={w.id}>
                <EditRow onSave={() => save(w.id, term)} onCancel={() => editors.close(w.id)}>
                  <Field
                    autoFocus
                    value={term}
                    onChange={(typed) => editors.change(w.id, typed)}
                    label={t('dictionaryPage.edit', { term: w.term })}
                    className="flex-1"
                  />
                </EditRow>
              </li>
            ) : (
              <WordRow key={w.id} entry={w} onEdit={startEdit} />
            );
          })}
        </ul>
      )}
      {count > 0 && (
        <p className="mt-3 text-[12px] text-faint" data-testid="words-hint">
          {t('dictionaryPage.wordsHint', { count })}
          {props.whisperWords < count && ` ${t('dictionaryPage.wordsRoom', { count: props.whisperWords })}`}
          {` ${t('dictionaryPage.clickToChange')}`}
        </p>
      )}
    </>
  );
}

// Rows that are not being edited redraw only when their entry changes, so typing a search over a
// long list stays quick.
const WordRow = memo(function WordRow({
  entry,
  onEdit,
}: {
  entry: DictionaryEntry;
  onEdit: (entry: DictionaryEntry) => void;
}) {
  return (
    <li className="flex min-h-11 items-center gap-2 border-b border-line px-2">
      <span className="min-w-0 flex-1 cursor-text break-words" onClick={() => onEdit(entry)}>
        {entry.term}
      </span>
      <RowButtons
        term={entry.term}
        onEdit={() => onEdit(entry)}
        onDelete={() => void runAndReport(commands.dictionaryDelete(entry.id))}
      />
    </li>
  );
});

function RulesTab(props: { rules: DictionaryEntry[]; shown: DictionaryEntry[]; query: string }) {
  const [say, setSay] = useState('');
  const [write, setWrite] = useState('');
  const sayRef = useRef<HTMLInputElement>(null);
  const ready = say.trim() !== '' && write.trim() !== '';
  const add = async () => {
    if (!ready) return;
    if (await runAndReport(commands.dictionaryAdd(say, write))) {
      setSay('');
      setWrite('');
      sayRef.current?.focus();
    }
  };
  const editors = useEditors<{ term: string; replacement: string }>();
  const save = (id: string, draft: { term: string; replacement: string }) => {
    const stored = props.rules.find((r) => r.id === id);
    const needed = stored !== undefined && ruleEditNeedsSave(stored, draft.term, draft.replacement);
    void editors.save(id, draft, needed ? () => commands.dictionaryUpdate(id, draft.term, draft.replacement) : null);
  };
  const edit = (r: DictionaryEntry) => editors.open(r.id, { term: r.term, replacement: r.replacement ?? '' });
  return (
    <>
      <div
        className="mt-4 mb-2 flex items-center gap-2"
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void add();
          }
        }}
      >
        <Field
          inputRef={sayRef}
          value={say}
          onChange={setSay}
          label={t('dictionaryPage.whenISay')}
          placeholder={t('dictionaryPage.whenISayPlaceholder')}
          className="flex-1"
        />
        <ArrowRight size={14} className="shrink-0 text-faint" />
        <Field
          value={write}
          onChange={setWrite}
          label={t('dictionaryPage.write')}
          placeholder={t('dictionaryPage.writePlaceholder')}
          className="flex-1"
        />
        <Button primary disabled={!ready} onClick={() => void add()}>
          {t('dictionaryPage.add')}
        </Button>
      </div>
      {props.shown.length === 0 ? (
        <EmptyOrNoMatch total={props.rules.length} query={props.query} empty={t('dictionaryPage.rulesEmpty')} />
      ) : (
        <>
          <div className="flex h-8 items-center gap-2 px-2 text-[11px] font-bold text-faint uppercase">
            <span className="flex-1">{t('dictionaryPage.whenISay')}</span>
            <span className="w-4" />
            <span className="flex-1">{t('dictionaryPage.write')}</span>
            <span className="w-[60px]" />
          </div>
          <ul className="m-0 list-none p-0">
            {props.shown.map((r) => {
              const editing = editors.drafts[r.id];
              return editing !== undefined ? (
                <li key={r.id}>
                  <EditRow onSave={() => save(r.id, editing)} onCancel={() => editors.close(r.id)}>
                    <Field
                      autoFocus
                      value={editing.term}
                      onChange={(term) => editors.change(r.id, { ...editing, term })}
                      label={t('dictionaryPage.whenISay')}
                      className="flex-1"
                    />
                    <ArrowRight size={14} className="shrink-0 text-faint" />
                    <Field
                      value={editing.replacement}
                      onChange={(replacement) => editors.change(r.id, { ...editing, replacement })}
                      label={t('dictionaryPage.write')}
                      className="flex-1"
                    />
                  </EditRow>
                </li>
              ) : (
                <li key={r.id} className="flex min-h-11 items-center gap-2 border-b border-line px-2">
                  <span className="min-w-0 flex-1 cursor-text break-words text-muted" onClick={() => edit(r)}>
                    {t('dictionaryPage.quoted', { term: r.term })}
                  </span>
                  <ArrowRight size={14} className="w-4 shrink-0 text-faint" />
                  <span className="min-w-0 flex-1 cursor-text break-words" onClick={() => edit(r)}>
                    {r.replacement}
                  </span>
                  <RowButtons
                    term={r.term}
                    onEdit={() => edit(r)}
                    onDelete={() => void runAndReport(commands.dictionaryDelete(r.id))}
                  />
                </li>
              );
            })}
          </ul>
        </>
      )}
      <p className="mt-3 text-[12px] text-faint">
        {t('dictionaryPage.rulesNote')}
        {props.rules.length > 0 && ` ${t('dictionaryPage.clickToChange')}`}
      </p>
    </>
  );
}
