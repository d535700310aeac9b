export function PageTitle({ text }: { text: string }) {
  return <h1 className="m-0 pt-[22px] pl-8 text-[26px] leading-tight font-semibold">{text}</h1>;
}

export function SectionHeading({ text, first }: { text: string; first?: boolean }) {
  return (
    <h2 className={first ? 'mt-0 mb-1.5 text-[13px] font-bold' : 'mt-3.5 mb-1.5 text-[13px] font-bold'}>{text}</h2>
  );
}
