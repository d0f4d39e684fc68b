export type FareRow = readonly [label: string, value: string | undefined];

// Three cells of one no-break space each: keeps a short table as tall as the
// others beside it.
export const BLANK_ROW = 'blank';
const NBSP = '\u00a0';

// A plain table of label, ":" and value (bold) rows.
export function FareTable({
  rows,
  cellClassName = '',
}: {
  rows: ReadonlyArray<FareRow | typeof BLANK_ROW>;
  cellClassName?: string;
}) {
  return (
    <table className="border-collapse">
      <tbody>
        {rows.map((row, at) => {
          const [label, colon, value] = row === BLANK_ROW ? [NBSP, NBSP, NBSP] : [row[0], ':', row[1]];
          return (
            <tr key={at}>
              <td className={cellClassName}>{label}</td>
              <td className={cellClassName}>{colon}</td>
              <td className={`${cellClassName} font-bold`}>{value}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
