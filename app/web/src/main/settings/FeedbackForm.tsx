import { Bug, ChevronDown, ChevronRight, MessageSquare, X } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { commands } from '../../native/commands';
import { errorMessage, t } from '../../native/i18n';
import { cn } from '../../lib/cn';
import { showToast } from '../../lib/stores';
import { Button } from '../../widgets/Button';
import { TextField } from '../../widgets/TextField';
import { navStore } from '../navStore';
import { canSend, FEEDBACK_COUNTER_FROM, FEEDBACK_MAX, replyTo } from './logic';

type Diagnostics = { summary: [string, string][]; logs: string };

function asDiagnostics(v: unknown): Diagnostics | null {
  if (!v || typeof v !== 'object') return null;
  const d = v as { summary?: unknown; logs?: unknown };
  if (!Array.isArray(d.summary) || typeof d.logs !== 'string') return null;
  const rows = d.summary
    .filter((r): r is [string, string] => Array.isArray(r) && r.length === 2)
    .map((r) => [String(r[0]), String(r[1])] as [string, string]);
  return { summary: rows, logs: d.logs };
}

const close = () => navStore.setState({ feedback: null });

/** The feedback or problem-report dialog over the whole window. */
export function FeedbackForm({ kind }: { kind: 'feedback' | 'problem' }) {
  const problem = kind === 'problem';
  const [text, setText] = useState('');
  const [email, setEmail] = useState('');
  const [include, setInclude] = useState(true);
  const [diagnostics, setDiagnostics] = useState<Diagnostics | null>(null);
  const [shown, setShown] = useState(false);
  const [sending, setSending] = useState(false);
  const titleId = useId();
  const area = useRef<HTMLTextAreaElement>(null);
  const title = problem ? t('feedback.titleProblem') : t('feedback.titleFeedback');

  useEffect(() => {
    area.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  useEffect(() => {
    if (!shown || !problem || diagnostics) return;
    let live = true;
    commands.supportDiagnostics().then(
      (d) => {
        const parsed = asDiagnostics(d);
        if (live && parsed) setDiagnostics(parsed);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [shown, problem, diagnostics]);

  const send = async () => {
    setSending(true);
    try {
      const answer = await commands.supportSend(kind, text, replyTo(email), problem && include);
      showToast(answer?.sent === true ? t('feedback.sent') : t('feedback.saved'));
      close();
    } catch (error) {
      showToast(errorMessage(error), 'danger');
      setSending(false);
    }
  };
  const enabled = canSend({ sending, text, problem, diagnostics: include });
  const Icon = problem ? Bug : MessageSquare;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-scrim p-6"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="flex w-[560px] flex-col gap-[14px] rounded-lg bg-panel p-6"
        style={{ maxHeight: 'calc(100vh - 48px)', boxShadow: '0 12px 40px var(--color-key-shadow)' }}
      >
        <div className="flex items-center gap-2">
          <Icon size={20} className="text-muted" />
          <h2 id={titleId} className="flex-1 text-[18px] font-semibold">
            {title}
          </h2>
          <button
            type="button"
            aria-label={t('feedback.cancel')}
            onClick={close}
            className="inline-flex h-8 w-8 items-center justify-center rounded-md"
          >
            <X size={16} />
          </button>
        </div>
        {/* The body scrolls instead of squeezing its parts; its 4 px inner margin keeps the focus
            outlines of the fields inside the scrolled area. */}
        <div className="-m-1 flex min-h-0 flex-col gap-[14px] overflow-y-auto p-1 *:shrink-0">
          <p className="text-muted">{problem ? t('feedback.leadProblem') : t('feedback.leadFeedback')}</p>
          <textarea
            ref={area}
            rows={6}
            aria-label={title}
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder={problem ? t('feedback.placeholderProblem') : t('feedback.placeholderFeedback')}
            className="resize-none rounded-md bg-raised p-2 text-text"
          />
          {text.length > FEEDBACK_COUNTER_FROM && (
            <div
              data-testid="counter"
              data-over={text.length > FEEDBACK_MAX}
              className={cn('text-[12px]', text.length > FEEDBACK_MAX ? 'text-danger' : 'text-faint')}
            >
              {t('feedback.counter', { n: text.length, max: FEEDBACK_MAX })}
            </div>
          )}
          <label className="flex flex-col gap-1">
            <span>{t('feedback.email')}</span>
            <TextField
              value={email}
              onChange={setEmail}
              label={t('feedback.email')}
              placeholder={t('feedback.emailPlaceholder')}
              width={300}
            />
          </label>
          {problem && (
            <div className="flex flex-col gap-1 rounded-md bg-card p-3">
              <label className="flex items-center gap-2">
                <input type="checkbox" checked={include} onChange={(e) => setInclude(e.target.checked)} />
                {t('feedback.includeDiagnostics')}
              </label>
              <p className="text-faint">{t('feedback.diagnosticsNote')}</p>
              <button
                type="button"
                className="inline-flex items-center gap-1 self-start text-yellow-line"
                onClick={() => setShown(!shown)}
              >
                {shown ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
                {t('feedback.see')}
              </button>
              {shown && (
                <div
                  data-testid="diagnostics"
                  className="max-h-[224px] overflow-y-auto rounded-md bg-bg p-3 text-[12px]"
                >
                  {diagnostics ? (
                    <>
                      <dl className="grid grid-cols-[auto_1fr] gap-x-3">
                        {diagnostics.summary.map(([label, value], i) => (
                          <div key={i} className="contents">
                            <dt className="text-faint">{label}</dt>
                            <dd className="select-text">{value}</dd>
                          </div>
                        ))}
                      </dl>
                      <pre className="mt-2 font-mono text-[11px] break-words whitespace-pre-wrap text-muted">
                        {diagnostics.logs}
                      </pre>
                    </>
                  ) : (
                    t('feedback.collecting')
                  )}
                </div>
              )}
            </div>
          )}
        </div>
        <div className="flex items-center gap-2">
          <span className="flex-1 text-faint">{t('feedback.never')}</span>
          <Button onClick={close}>{t('feedback.cancel')}</Button>
          <Button primary disabled={!enabled} onClick={() => void send()}>
            {sending ? t('feedback.sending') : t('feedback.send')}
          </Button>
        </div>
      </div>
    </div>
  );
}
