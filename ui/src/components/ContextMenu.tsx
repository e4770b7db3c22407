// The context menu at the pointer and its items; a press outside or Escape closes it.
import type { ComponentChildren } from 'preact';
import { useEscape } from './useEscape';

const stop = (e: Event) => e.stopPropagation();

export function contextMenuPlace(at: { x: number; y: number }, width: number, height: number) {
  return { left: Math.min(at.x, window.innerWidth - width), top: Math.min(at.y, window.innerHeight - height) };
}

export function ContextMenu(props: {
  at: { x: number; y: number };
  onClose: () => void;
  height?: number;
  width?: number;
  children: ComponentChildren;
}) {
  const width = props.width ?? 240;
  const height = props.height ?? 200;
  useEscape(props.onClose);
  const place = contextMenuPlace(props.at, width, height);
  return (
    <div
      class="ctx-overlay"
      onClick={props.onClose}
      onContextMenu={(e) => {
        e.preventDefault();
      }}
    >
      <div
        class="ctx-menu"
        role="menu"
        style={{ left: `${place.left}px`, top: `${place.top}px`, minWidth: `${width}px` }}
        onClick={stop}
      >
        {props.children}
      </div>
    </div>
  );
}

export function MenuItem(props: {
  label: string;
  icon?: ComponentChildren;
  onSelect: () => void;
  disabled?: boolean;
  hint?: string;
  destructive?: boolean;
  indent?: boolean;
}) {
  const cls = ['ctx-item', props.destructive ? 'destructive' : '', props.indent ? 'indent' : ''].filter(Boolean).join(' ');
  return (
    <button
      type="button"
      role="menuitem"
      class={cls}
      title={props.hint}
      aria-disabled={props.disabled ? 'true' : undefined}
      onClick={() => {
        if (!props.disabled) props.onSelect();
      }}
    >
      {props.icon !== undefined && <span class="ctx-icon">{props.icon}</span>}
      <span>{props.label}</span>
    </button>
  );
}

export const MenuSeparator = () => <div class="ctx-sep" role="separator" />;
export const MenuLabel = (props: { text: string }) => <div class="ctx-label">{props.text}</div>;
