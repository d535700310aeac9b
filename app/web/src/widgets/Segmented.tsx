import { cn } from '../lib/cn';

export function Segmented<V extends string>(props: {
  value: V;
  options: { value: V; label: string }[];
  onChange: (value: V) => void;
  label?: string;
}) {
  return (
    <div role="radiogroup" aria-label={props.label} className="inline-flex rounded-md bg-bg p-0.5">
      {props.options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === props.value}
          onClick={() => props.onChange(o.value)}
          className={cn(
            'h-7 rounded-[5px] px-2.5 text-[12px]',
            o.value === props.value ? 'bg-raised text-text' : 'text-muted',
          )}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
