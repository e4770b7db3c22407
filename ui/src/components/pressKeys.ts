// Enter and Space on an element that acts as a button (role "button") do what a click does,
// as they do on a real button. Keys pressed on a control inside it stay with that control.
import type { JSX } from 'preact';

export const pressOnKeys =
  (run: () => void) =>
  (e: JSX.TargetedKeyboardEvent<HTMLElement>): void => {
    if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    run();
  };
