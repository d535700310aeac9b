import { ChevronDown } from 'lucide-react';

/** Options are compared as text; onChange gets the option's own value (numbers stay numbers). */
export function Select<V extends string | number>(props: {
  value: V | null;
  options: { value: V; label: string }[];
  onChange: (value: V) => void;
  label: string;
}) {
  return (
    <span className="relative inline-flex max-w-[300px]">
      <select
        aria-label={props.label}
        value={props.value === null ? '' : String(props.value)}
        onChange={(e) => {
          const chosen = props.options.find((o) => String(o.value) === e.target.value);
          if (chosen) props.onChange(chosen.value);
        }}
        className="h-8 max-w-[300px] appearance-none truncate rounded-md bg-raised pr-8 pl-3 text-text"
      >
        {props.options.map((o) => (
          <option key={String(o.value)} value={String(o.value)}>
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown size={14} className="pointer-events-none absolute top-1/2 right-2.5 -translate-y-1/2 text-muted" />
    </span>
  );
}
