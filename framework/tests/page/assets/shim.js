import { x } from "./app.js";
export const y = x;
