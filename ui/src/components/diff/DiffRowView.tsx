// One display row of the diff: a file header, the binary notice, a hunk header, a unified
// line or a side-by-side pair.
import type { DiffLineDto } from '../../api/types';
import { t } from '../../i18n';
import type { DiffRow } from './diffRows';
import { highlight } from './syntax';

// A carriage return is part of its line (each line of a file with Windows line endings ends
// in one), but a page draws it as nothing: it is drawn as its sign, so that a change of line
// endings alone shows two lines that differ.
function WithReturns(props: { text: string }) {
  if (!props.text.includes('\r')) return <>{props.text}</>;
  return (
    <>
      {props.text.split('\r').map((piece, i) =>
        i === 0 ? piece : [<span key={i} class="diff-cr">{'\u240d'}</span>, piece],
      )}
    </>
  );
}

function Code(props: { path: string; text: string }) {
  return (
    <span class="diff-code">
      {highlight(props.path, props.text).map((s, i) =>
        s.cls ? (
          <span key={i} class={s.cls}>
            <WithReturns text={s.text} />
          </span>
        ) : (
          <WithReturns key={i} text={s.text} />
        ),
      )}
    </span>
  );
}

const marker = (kind: DiffLineDto['kind']) => (kind === 'add' ? '+' : kind === 'del' ? '-' : ' ');
const lineClass = (kind: DiffLineDto['kind']) => (kind === 'context' ? '' : ` ${kind}`);
const number = (n: number | null) => (n === null ? '' : String(n));

function SplitCell(props: { line: DiffLineDto | null; side: 'old' | 'new'; path: string }) {
  const { line } = props;
  if (!line) return <div class="diff-cell empty" />;
  return (
    <div class={`diff-cell${lineClass(line.kind)}`}>
      <span class="diff-gutter">{number(props.side === 'old' ? line.oldLineno : line.newLineno)}</span>
      <Code path={props.path} text={line.content} />
    </div>
  );
}

export function DiffRowView(props: { row: DiffRow }) {
  const { row } = props;
  switch (row.t) {
    case 'file':
      return (
        <div class="diff-file-header mono" title={row.path}>
          {row.path}
        </div>
      );
    case 'binary':
      return <div class="diff-binary">{t('diff.binaryFile')}</div>;
    case 'hunk':
      return <div class="diff-hunk-header mono">{row.header}</div>;
    case 'line':
      return (
        <div class={`diff-line${lineClass(row.line.kind)}`}>
          <span class="diff-gutter">{number(row.line.oldLineno)}</span>
          <span class="diff-gutter">{number(row.line.newLineno)}</span>
          <Code path={row.path} text={marker(row.line.kind) + row.line.content} />
        </div>
      );
    case 'srow':
      return (
        <div class="diff-split-row">
          <SplitCell line={row.row.old} side="old" path={row.path} />
          <SplitCell line={row.row.new} side="new" path={row.path} />
        </div>
      );
    default: {
      const never: never = row;
      return never;
    }
  }
}
