// The head of a blame block and the card of the expanded commit.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { Copy, ExternalLink, History, Rewind, Sparkles, SquareArrowOutUpRight } from 'lucide-preact';
import { currentLanguage, t } from '../../i18n';
import type { BlameBlock } from '../../lib/blame';
import { commitTime, relativeTime } from '../../lib/format';
import type { BlameStore } from '../../stores/blame';
import type { BlameActions } from './BlameView';

// Buttons on a head never reach the head, so they never open or close its card.
const alone = (run: () => void) => (e: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
  e.stopPropagation();
  run();
};

// A head's actions exist only while it is pointed at or its card is open: a list scrolled
// fast builds a few heads a frame, and their buttons and icons would be most of them. In a
// narrow list (the inspector) they show their icons alone, so the head keeps its one line.
export function BlameHead(props: {
  store: BlameStore;
  actions: BlameActions;
  block: BlameBlock;
  active: boolean;
  colours: { border: string; background: string };
}) {
  const { store, actions, block: b } = props;
  const [pointed, setPointed] = useState(false);
  const style = { borderLeftColor: props.colours.border, background: props.colours.background };
  if (b.oid === '') {
    return (
      <div class="blame-head uncommitted" style={style}>
        <span>{t('blame.uncommitted')}</span>
      </div>
    );
  }
  return (
    <div
      class={props.active ? 'blame-head active' : 'blame-head'}
      style={style}
      title={b.summary}
      data-oid={b.oid}
      onClick={() => store.toggle(b.oid)}
      onMouseEnter={() => setPointed(true)}
      onMouseLeave={() => setPointed(false)}
    >
      <span class="mono blame-oid">{b.shortOid}</span>
      <span class="blame-author">{b.author}</span>
      <span class="blame-time">{relativeTime(b.time * 1000, Date.now(), currentLanguage())}</span>
      <span class="spacer" />
      {(pointed || props.active) && <BlameHeadActions store={store} actions={actions} block={b} />}
    </div>
  );
}

function BlameHeadActions(props: { store: BlameStore; actions: BlameActions; block: BlameBlock }) {
  const { store, block: b } = props;
  const show = props.actions.onShowCommit;
  return (
    <span class="blame-actions">
      {show && (
        <button
          type="button"
          class="btn small ghost"
          title={t('blame.showChange')}
          aria-label={t('blame.showChange')}
          onClick={alone(() => show(b.oid))}
        >
          <SquareArrowOutUpRight size={13} />
          <span class="blame-action-label">{t('blame.showChange')}</span>
        </button>
      )}
      <button
        type="button"
        class="btn small ghost blame-before"
        title={t('blame.before')}
        aria-label={t('blame.before')}
        onClick={alone(() => store.blameBefore(b.oid, b.shortOid))}
      >
        <Rewind size={13} />
        <span class="blame-action-label">{t('blame.before')}</span>
      </button>
    </span>
  );
}

// The card of the open block: its actions wrap onto as many lines as the list's width needs,
// and the list measures the card's height.
export function BlameCard(props: { store: BlameStore; actions: BlameActions; block: BlameBlock }) {
  const { store, actions, block: b } = props;
  const { onShowCommit: show, onGoToHistory: history } = actions;
  const provider = store.hosting.value;
  return (
    <div class="blame-card">
      <p class="blame-summary">{b.summary}</p>
      <p class="blame-date">{commitTime(b.time, currentLanguage())}</p>
      <div class="blame-card-actions">
        <button type="button" class="btn small blame-copy" onClick={() => void store.copyHash(b.oid)}>
          <Copy size={13} />
          {t('blame.copyHash')}
        </button>
        {show && (
          <button type="button" class="btn small" onClick={() => show(b.oid)}>
            <SquareArrowOutUpRight size={13} />
            {t('blame.showChange')}
          </button>
        )}
        {history && (
          <button type="button" class="btn small" onClick={() => history(b.oid)}>
            <History size={13} />
            {t('blame.goToHistory')}
          </button>
        )}
        <button type="button" class="btn small blame-before" onClick={() => store.blameBefore(b.oid, b.shortOid)}>
          <Rewind size={13} />
          {t('blame.before')}
        </button>
        {show && (
          <button type="button" class="icon-btn ai blame-explain" title={t('blame.explain')} onClick={() => store.explain(b.oid, b.shortOid)}>
            <Sparkles size={14} />
          </button>
        )}
        {provider && (
          <button type="button" class="btn small blame-open" onClick={() => store.openOnHost(b.oid)}>
            <ExternalLink size={13} />
            {t('blame.openIn', { provider })}
          </button>
        )}
      </div>
    </div>
  );
}
