// One transcript, large: its text, where it went, and Copy, Insert again and Delete.
import { ClipboardList, Copy, TextCursorInput, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { copyText } from '../lib/clipboard';
import { formatDuration, formatWhen } from '../lib/historyFormat';
import { showToast } from '../lib/stores';
import { commands } from '../native/commands';
import { i18n, t } from '../native/i18n';
import type { HistoryEntry } from '../native/types';
import { Button } from '../widgets/Button';
import { Segmented } from '../widgets/Segmented';

/** The pill's text for an insertion outcome other than "inserted"; empty when it has none. */
export function insertReason(result: string): string {
  const key = `pill.reasons.${result}`;
  return i18n.exists(key) ? t(key) : '';
}

export function TranscriptCard({ entry }: { entry: HistoryEntry }) {
  const [asSpoken, setAsSpoken] = useState(false);
  const text = asSpoken ? entry.rawText : entry.finalText;
  const copy = () => {
    copyText(text).then(
      () => showToast(t('history.copied')),
      () => showToast(t('pill.errors.clipboard_busy'), 'danger'),
    );
  };
  const ignore = () => {};
  return (
    <article className="rounded-lg bg-card px-[26px] py-[22px]" data-testid="transcript-card">
      <header className="flex items-baseline gap-2">
        <span className="text-[13px] font-bold">{entry.appName ?? t('history.unknownApp')}</span>
        <span className="text-[12px] text-faint">
          {formatWhen(entry.createdAt)} · {formatDuration(entry.durationMs)}
        </span>
      </header>
      <div
        className="selectable mt-2 max-h-[40vh] max-w-[34em] overflow-y-auto text-[21px] font-medium whitespace-pre-wrap"
        data-testid="transcript-text"
      >
        {text}
      </div>
      {entry.insertResult !== 'inserted' && (
        <div className="mt-2 flex items-center gap-1.5 text-note">
          <ClipboardList size={14} />
          {t('history.copiedInstead', { reason: insertReason(entry.insertResult) })}
        </div>
      )}
      {/* The row wraps when the page is narrow, so no button is squeezed. */}
      <div className="mt-4 flex flex-wrap items-center gap-2">
        <Button onClick={copy}>
          <Copy size={14} />
          {t('history.copy')}
        </Button>
        <Button onClick={() => commands.historyInsert(entry.id).catch(ignore)}>
          <TextCursorInput size={14} />
          {t('history.insertAgain')}
        </Button>
        <button
          type="button"
          aria-label={t('history.delete')}
          title={t('history.delete')}
          onClick={() => commands.historyDelete(entry.id).catch(ignore)}
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-raised text-muted hover:text-danger"
        >
          <Trash2 size={15} />
        </button>
        {entry.rawText !== entry.finalText && (
          <span className="ml-auto">
            <Segmented
              value={asSpoken ? 'spoken' : 'cleaned'}
              options={[
                { value: 'cleaned', label: t('history.cleaned') },
                { value: 'spoken', label: t('history.asSpoken') },
              ]}
              onChange={(v) => setAsSpoken(v === 'spoken')}
            />
          </span>
        )}
      </div>
    </article>
  );
}
