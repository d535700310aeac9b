// The Styles page: the list of styles, the one in use, and the editor with its trial panel.
import { ArrowRight, Copy, Plus, RotateCcw, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useCharLimit } from '../lib/charLimit';
import { cn } from '../lib/cn';
import { settingsStore, showError, styleName, stylesStore } from '../lib/stores';
import {
  STYLE_NAME_MAX_CHARS,
  STYLE_PROMPT_MAX_CHARS,
  cutChars,
  editorSave,
  shownStyle,
  styleInUse,
} from '../lib/styleLogic';
import { commands } from '../native/commands';
import { errorMessage, t } from '../native/i18n';
import type { Style } from '../native/types';
import { Button } from '../widgets/Button';
import { PageTitle } from '../widgets/PageTitle';
import { chooseStyle } from './chooseStyle';

export function StylesPage() {
  const settings = settingsStore((s) => s.settings);
  const styles = stylesStore((s) => s.styles);
  const [selected, setSelected] = useState<string | null>(null);
  if (!settings || styles.length === 0) return null;
  const cleanupOn = settings.cleanupOn === true;
  const styleSetting = typeof settings.style === 'string' ? settings.style : 'clean';
  const hasModel = typeof settings.cleanupModel === 'string' && settings.cleanupModel !== '';
  const inUse = styleInUse(cleanupOn, styleSetting);
  const shown = shownStyle(styles, selected, inUse);
  const builtIn = styles.filter((s) => s.builtIn);
  const yours = styles.filter((s) => !s.builtIn);

  const newStyle = () => {
    const clean = styles.find((s) => s.id === 'clean');
    commands.styleCreate(t('stylesPage.newStyle'), clean?.defaultPrompt ?? '').then(setSelected, showError);
  };
  const entry = (s: Style) => (
    <button
      key={s.id}
      type="button"
      onClick={() => setSelected(s.id)}
      aria-current={s.id === shown?.id ? 'true' : undefined}
      className={cn(
        'relative flex min-h-11 w-full flex-col justify-center rounded-md px-3 py-1.5 text-left',
        s.id === shown?.id && 'bg-raised',
      )}
    >
      {s.id === shown?.id && <span className="absolute top-2 bottom-2 left-0 w-[3px] rounded bg-yellow-line" />}
      <span className="flex w-full items-center gap-2">
        <span className="min-w-0 flex-1 truncate">{styleName(s.id, styles)}</span>
        {s.id === inUse && (
          <span className="shrink-0 rounded bg-tint-yellow px-1.5 text-[11px] text-yellow-line">
            {t('stylesPage.inUse')}
          </span>
        )}
      </span>
      <span className="block w-full truncate text-[12px] text-faint">
        {s.builtIn ? t(`styles.${s.id}.desc`, { defaultValue: '' }) : s.prompt}
      </span>
    </button>
  );
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex items-start pr-8">
        <div className="flex-1">
          <PageTitle text={t('stylesPage.title')} />
          <p className="mt-1 mb-4 px-8 text-faint">{t('stylesPage.intro')}</p>
        </div>
        <Button onClick={newStyle} className="mt-6">
          <Plus size={14} />
          {t('stylesPage.newStyle')}
        </Button>
      </div>
      {!cleanupOn && (
        <div className="mx-8 mb-4 flex items-center gap-3 rounded-md border border-line px-4 py-2.5" role="note">
          <span className="flex-1">
            <span className="font-semibold">{t('stylesPage.cleanupOff')}</span> {t('stylesPage.cleanupOffMore')}
          </span>
          <Button primary onClick={() => void chooseStyle(styleSetting, hasModel)}>
            {t('stylesPage.turnOn')}
          </Button>
        </div>
      )}
      <div className="flex min-h-0 flex-1 border-t border-line">
        <nav className="w-[260px] shrink-0 overflow-y-auto border-r border-line p-3" aria-label={t('stylesPage.title')}>
          <div className="px-3 pb-1 text-[11px] font-bold text-faint uppercase">{t('stylesPage.builtIn')}</div>
          {builtIn.map(entry)}
          <div className="px-3 pt-3 pb-1 text-[11px] font-bold text-faint uppercase">{t('stylesPage.yours')}</div>
          {yours.map(entry)}
          {yours.length === 0 && <div className="px-3 text-[12px] text-faint">{t('stylesPage.none')}</div>}
        </nav>
        {shown && (
          <StyleEditor
            key={shown.id}
            style={shown}
            styles={styles}
            inUse={shown.id === inUse}
            hasModel={hasModel}
            onShow={setSelected}
            onDeleted={() => setSelected(null)}
          />
        )}
      </div>
    </div>
  );
}

function StyleEditor(props: {
  style: Style;
  styles: Style[];
  inUse: boolean;
  hasModel: boolean;
  onShow: (id: string) => void;
  onDeleted: () => void;
}) {
  const { style } = props;
  const [name, setName] = useState(style.name ?? '');
  const [prompt, setPrompt] = useState(style.prompt);
  const promptLimit = useCharLimit<HTMLTextAreaElement>(STYLE_PROMPT_MAX_CHARS);
  // The text area follows the stored instructions whenever they change.
  const storedPrompt = useRef(style.prompt);
  useEffect(() => {
    if (storedPrompt.current !== style.prompt) {
      storedPrompt.current = style.prompt;
      setPrompt(style.prompt);
    }
  }, [style.prompt]);
  const display = styleName(style.id, props.styles);
  const verbatim = style.id === 'verbatim';

  // Enter and the blur that may follow it ask once for the same text.
  const lastSent = useRef<string | null>(null);
  const save = (nameNow = name, promptNow = prompt) => {
    const decision = editorSave(style, nameNow, promptNow);
    if (decision.kind === 'restoreName') setName(style.name ?? '');
    else if (decision.kind === 'restorePrompt') setPrompt(style.prompt);
    else if (decision.kind === 'save') {
      const sending = JSON.stringify([style.name, style.prompt, decision.name, decision.prompt]);
      if (sending === lastSent.current) return;
      lastSent.current = sending;
      commands.styleSave(style.id, decision.name, decision.prompt).catch((e) => {
        lastSent.current = null;
        showError(e);
      });
    }
  };
  const duplicate = () => {
    const copyName = cutChars(t('stylesPage.copyName', { name: display }), STYLE_NAME_MAX_CHARS);
    commands.styleCreate(copyName, prompt).then(props.onShow, showError);
  };
  const remove = () => commands.styleDelete(style.id).then(props.onDeleted, showError);
  const reset = () => commands.styleReset(style.id).catch(showError);
  const changedBuiltIn = style.builtIn && style.defaultPrompt !== null && style.prompt !== style.defaultPrompt;

  return (
    // The column scrolls: its parts keep their own heights instead of shrinking to fit.
    <section className="flex min-w-0 flex-1 flex-col gap-3.5 overflow-y-auto p-6 *:shrink-0" data-testid="style-editor">
      <div className="flex items-center gap-2">
        {style.builtIn ? (
          <>
            <h2 className="m-0 text-[20px] font-semibold">{display}</h2>
            <span className="rounded bg-raised px-1.5 text-[11px] text-muted">{t('stylesPage.builtIn')}</span>
          </>
        ) : (
          <input
            type="text"
            aria-label={t('stylesPage.name')}
            value={name}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setName(e.target.value)}
            onBlur={(e) => save(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') save(e.currentTarget.value);
              if (e.key === 'Escape') setName(style.name ?? '');
            }}
            className="h-8 w-[260px] rounded-md bg-raised px-3 text-text"
          />
        )}
        <span className="ml-auto flex gap-2">
          {!verbatim && (
            <Button onClick={duplicate}>
              <Copy size={14} />
              {t('stylesPage.duplicate')}
            </Button>
          )}
          {!style.builtIn && (
            <Button onClick={() => void remove()}>
              <Trash2 size={14} />
              {t('stylesPage.delete')}
            </Button>
          )}
          <Button primary disabled={props.inUse} onClick={() => void chooseStyle(style.id, props.hasModel)}>
            {props.inUse ? t('stylesPage.inUse') : t('stylesPage.use')}
          </Button>
        </span>
      </div>
      {verbatim ? (
        <p className="m-0 text-muted">{t('stylesPage.verbatimNote')}</p>
      ) : (
        <>
          <div className="flex items-center">
            <span className="text-[12px] text-muted">{t('stylesPage.instructions')}</span>
            {changedBuiltIn && (
              <button
                type="button"
                onClick={() => void reset()}
                className="ml-auto inline-flex items-center gap-1 text-[12px] text-yellow-line"
              >
                <RotateCcw size={12} />
                {t('stylesPage.reset')}
              </button>
            )}
          </div>
          <textarea
            aria-label={t('stylesPage.instructions')}
            ref={promptLimit}
            rows={5}
            value={prompt}
            onChange={(e) => setPrompt(cutChars(e.target.value, STYLE_PROMPT_MAX_CHARS))}
            onBlur={(e) => save(name, e.target.value)}
            className="resize-y rounded-md bg-raised p-3 text-text"
          />
          <p className="m-0 text-[12px] text-faint">{t('stylesPage.instructionsHint')}</p>
          <TryPanel instructions={prompt} label={display} hasModel={props.hasModel} />
        </>
      )}
    </section>
  );
}

function TryPanel({ instructions, label, hasModel }: { instructions: string; label: string; hasModel: boolean }) {
  const [sample, setSample] = useState(() => t('stylesPage.trySample'));
  const [trial, setTrial] = useState<{ running: boolean; output?: string; ms?: number; error?: string }>({
    running: false,
  });
  const run = () => {
    setTrial({ running: true });
    commands.styleTry(instructions, sample).then(
      (r) => setTrial({ running: false, output: r.output, ms: r.ms }),
      (e) => setTrial({ running: false, error: errorMessage(e) }),
    );
  };
  const header = trial.running
    ? t('stylesPage.testing')
    : trial.ms !== undefined
      ? t('stylesPage.took', { seconds: (trial.ms / 1000).toFixed(1) })
      : hasModel
        ? t('stylesPage.tryHint')
        : t('cleanup.chooseModelFirst');
  const disabled = !hasModel || trial.running || sample.trim() === '' || instructions.trim() === '';
  return (
    <div className="flex flex-col gap-2" data-testid="try-panel">
      <div className="flex items-center">
        <span className="shrink-0 text-[12px] text-muted">{t('stylesPage.tryIt')}</span>
        <span className="ml-auto pl-3 text-right text-[12px] text-faint" data-testid="try-header">
          {header}
        </span>
      </div>
      <div className="flex items-stretch gap-2">
        <div className="flex flex-1 flex-col gap-1 rounded-md bg-panel p-3">
          <span className="text-[11px] font-bold text-faint uppercase">{t('stylesPage.youSaid')}</span>
          <textarea
            aria-label={t('stylesPage.youSaid')}
            rows={6}
            value={sample}
            onChange={(e) => setSample(e.target.value)}
            className="resize-none bg-transparent text-[12px] text-muted"
          />
        </div>
        <ArrowRight size={16} className="shrink-0 self-center text-faint" />
        <div className="flex flex-1 flex-col gap-1 rounded-md bg-panel p-3">
          <span className="truncate text-[11px] font-bold text-yellow-line uppercase">{label}</span>
          <div
            className={cn('selectable text-[12px] whitespace-pre-wrap', trial.error && 'text-danger')}
            data-testid="try-output"
          >
            {trial.error ?? trial.output ?? ''}
          </div>
        </div>
      </div>
      <div>
        <Button disabled={disabled} onClick={run}>
          {t('stylesPage.try')}
        </Button>
      </div>
    </div>
  );
}
