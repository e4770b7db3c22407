// One changed file of a commit, tag, stash or comparison: its badge, name and line counts.
import { FilePen, SquareArrowRight, SquareDashed, SquareMinus, SquarePlus } from 'lucide-preact';
import type { ChangedFileDto } from '../../api/types';
import { fileName } from '../../lib/paths';
import { pressOnKeys } from '../pressKeys';

export function StatusBadge(props: { status: string }) {
  switch (props.status) {
    case 'added':
      return <SquarePlus size={15} class="fstat added" />;
    case 'modified':
      return <FilePen size={15} class="fstat modified" />;
    case 'deleted':
      return <SquareMinus size={15} class="fstat deleted" />;
    case 'renamed':
      return <SquareArrowRight size={15} class="fstat renamed" />;
    default:
      return <SquareDashed size={15} class="fstat other" />;
  }
}

export function ChangedFileRow(props: { file: ChangedFileDto; selected: boolean; onSelect: (path: string) => void }) {
  const { file } = props;
  return (
    <div
      class={props.selected ? 'cfile-row selected' : 'cfile-row'}
      role="button"
      tabIndex={0}
      aria-pressed={props.selected}
      title={file.path}
      onClick={() => props.onSelect(file.path)}
      onKeyDown={pressOnKeys(() => props.onSelect(file.path))}
    >
      <StatusBadge status={file.status} />
      <span class="cfile-name">{fileName(file.path)}</span>
      {file.additions > 0 && <span class="cfile-add">+{file.additions}</span>}
      {file.deletions > 0 && <span class="cfile-del">−{file.deletions}</span>}
    </div>
  );
}
