import { t } from '../native/i18n';
import { cn } from '../lib/cn';

/** Shows only what it is given: a click asks for the opposite value. */
export function Switch(props: { on: boolean; onChange: (on: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      onClick={() => props.onChange(!props.on)}
      className="inline-flex items-center gap-2 text-muted"
    >
      <span>{props.on ? t('common.on') : t('common.off')}</span>
      <span
        className={cn(
          'relative inline-block h-5 w-10 rounded-full border',
          props.on ? 'border-accent bg-accent' : 'border-muted',
        )}
      >
        <span
          className={cn(
            'absolute top-1/2 h-3 w-3 -translate-y-1/2 rounded-full transition-all',
            props.on ? 'right-[3px] bg-on-accent' : 'left-[3px] bg-muted',
          )}
        />
      </span>
    </button>
  );
}
