// The inspector beside the diff: what it is handed by the changes view.
import type { FileDiffDto } from '../../api/types';
import { t } from '../../i18n';
import type { Selection } from './explorerModel';

export interface InspectorProps {
  repo: string;
  selection: Selection | null;
  status: string | null;
  diff: readonly FileDiffDto[];
  stagedCount: number;
  onShowChange: (oid: string) => void;
  onGoToHistory: (oid: string) => void;
}

export function Inspector(props: InspectorProps) {
  return <div class="inspector view-empty">{props.selection ? null : t('inspector.selectFile')}</div>;
}
