// The inspector beside the diff: an AI review of the staged changes with a chosen profile,
// a suggested commit message, and the blame and facts of the selected file. AI replies are
// drawn as plain text.
import { Sparkles, X } from 'lucide-preact';
import type { FileDiffDto } from '../../api/types';
import { t } from '../../i18n';
import { BlameView } from '../../components/blame/BlameView';
import { uiPrefsStore, type InspectorTab } from '../../stores/uiPrefs';
import type { Selection } from './explorerModel';
import { AiTab } from './inspector/AiTab';
import { FileTab } from './inspector/FileTab';
import './inspector.css';

export interface InspectorProps {
  repo: string;
  selection: Selection | null;
  status: string | null;
  diff: readonly FileDiffDto[];
  stagedCount: number;
  onSelectFile: (path: string) => void;
  onShowChange: (oid: string) => void;
  onGoToHistory: (oid: string) => void;
}

const tabs: [InspectorTab, string][] = [
  ['ai', 'inspector.tab.ai'],
  ['blame', 'inspector.tab.blame'],
  ['file', 'inspector.tab.file'],
];

export function Inspector(props: InspectorProps) {
  const tab = uiPrefsStore.s.inspectorTab.value;
  return (
    <div class="inspector">
      <div class="in-tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            class={tab === id ? 'in-tab active' : 'in-tab'}
            onClick={() => uiPrefsStore.setInspectorTab(id)}
          >
            {id === 'ai' && <Sparkles size={13} />}
            {t(label)}
          </button>
        ))}
        <span class="spacer" />
        <button
          type="button"
          class="icon-btn in-close"
          title={t('inspector.hide')}
          aria-label={t('inspector.hide')}
          onClick={() => uiPrefsStore.setInspectorOpen(false)}
        >
          <X size={15} />
        </button>
      </div>
      {tab === 'ai' ? (
        <AiTab {...props} />
      ) : tab === 'blame' ? (
        props.selection ? (
          <div class="in-body in-blame">
            <BlameView
              key={`${props.repo}\n${props.selection.path}`}
              repo={props.repo}
              path={props.selection.path}
              onShowCommit={props.onShowChange}
              onGoToHistory={props.onGoToHistory}
            />
          </div>
        ) : (
          <div class="in-body scroll-column">
            <p class="sheet-hint">{t('inspector.selectFile')}</p>
          </div>
        )
      ) : (
        <FileTab {...props} />
      )}
    </div>
  );
}
