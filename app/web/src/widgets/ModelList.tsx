import { Download, Trash2 } from 'lucide-react';
import { cn } from '../lib/cn';
import { saveSetting, showError, showToast, speechStore } from '../lib/stores';
import { commands } from '../native/commands';
import { errorCode } from '../native/errors';
import { errorMessage, t } from '../native/i18n';
import type { ModelRow as Model } from '../native/types';
import { Button } from './Button';

const MB = 1_000_000;
const modelName = (id: string) => t(`settings.speech.models.${id}.name`, { defaultValue: id });

/** The download's fraction of its progress entry (0 before the first event). */
export function downloadFraction(progress: { done: number; total: number } | undefined): number {
  if (!progress || progress.total <= 0) return 0;
  return progress.done / progress.total;
}

export function DownloadBar({ id, size }: { id: string; size: number }) {
  const progress = speechStore((s) => s.progress[id]);
  const fraction = downloadFraction(progress);
  const percent = Math.min(100, fraction * 100);
  return (
    <div className="flex w-[220px] flex-col gap-1.5">
      <div
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(percent)}
        aria-label={modelName(id)}
        className="h-1 w-full overflow-hidden rounded bg-raised"
      >
        <div className="h-full bg-yellow transition-[width] duration-150" style={{ width: `${percent}%` }} />
      </div>
      <div className="flex items-center justify-between text-[12px] text-faint">
        <p>
          {t('modelList.progress', {
            done: Math.round((size * Math.min(1, fraction)) / MB),
            total: Math.round(size / MB),
          })}
        </p>
        <button
          type="button"
          className="text-muted hover:text-text"
          onClick={() => void commands.modelCancel(id).catch(() => {})}
        >
          {t('modelList.cancel')}
        </button>
      </div>
    </div>
  );
}

export function ModelListRow({ model, joined }: { model: Model; joined?: boolean }) {
  const active = speechStore((s) => s.models?.active === model.id);
  const recommended = speechStore((s) => s.models?.recommended === model.id);
  const downloading = speechStore((s) => model.downloaded !== null || s.progress[model.id] !== undefined);
  const name = modelName(model.id);
  const download = () =>
    commands.modelDownload(model.id).catch((error) => {
      if (errorCode(error) !== 'download_canceled') showToast(errorMessage(error), 'danger', 8000);
    });
  return (
    <div
      className={cn(
        'flex items-center gap-3.5 bg-card px-5 py-4',
        joined ? 'border-t border-card-line' : 'rounded-t-lg',
      )}
    >
      <button
        type="button"
        role="radio"
        aria-checked={active}
        aria-label={name}
        disabled={!model.installed}
        onClick={() => void saveSetting('model', model.id)}
        className={cn(
          'flex h-[18px] w-[18px] shrink-0 items-center justify-center rounded-full border-2 disabled:opacity-40',
          active ? 'border-accent' : 'border-muted',
        )}
      >
        {active && <span className="h-2 w-2 rounded-full bg-accent" />}
      </button>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="font-semibold">{name}</span>
          {recommended && (
            <span className="rounded bg-tint-yellow px-1.5 text-[11px] text-yellow-line">
              {t('modelList.recommended')}
            </span>
          )}
        </div>
        <div className="text-muted">
          {t('modelList.size', { size: Math.round(model.size / MB) })}
          {' · '}
          {t(`settings.speech.models.${model.id}.description`, { defaultValue: '' })}
        </div>
      </div>
      {downloading ? (
        <DownloadBar id={model.id} size={model.size} />
      ) : model.installed ? (
        <div className="flex items-center gap-2">
          <span className="text-[12px] text-faint">{t('modelList.downloaded')}</span>
          <button
            type="button"
            title={t('modelList.delete', { name })}
            aria-label={t('modelList.delete', { name })}
            onClick={() => void commands.modelDelete(model.id).catch(showError)}
            className="flex h-8 w-8 items-center justify-center rounded-md text-muted hover:bg-raised"
          >
            <Trash2 size={15} />
          </button>
        </div>
      ) : (
        <Button onClick={() => void download()}>
          <Download size={14} />
          {t('modelList.download')}
        </Button>
      )}
    </div>
  );
}

/** One row per model of the models answer; nothing until it has come. */
export function ModelList({ only }: { only?: string }) {
  const models = speechStore((s) => s.models);
  if (!models) return null;
  const rows = only ? models.models.filter((m) => m.id === only) : models.models;
  return (
    <div role="radiogroup" className="overflow-hidden rounded-lg">
      {rows.map((m, i) => (
        <ModelListRow key={m.id} model={m} joined={i > 0} />
      ))}
    </div>
  );
}
